// The PYZ archive's table: a marshalled list of (name, (type code, offset,
// stored length)). Objects carrying the 0x80 flag join the reference list in
// the order they are read (a container before its contents), and an 'r'
// names an earlier one by its index: Python writes repeated integers so.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "installers/pyinstaller/pyi.h"
#include "util/byte_view.h"

namespace {

constexpr uint8_t kFlag = 0x80;
constexpr uint64_t kIntMark = uint64_t(1) << 32;

// The first two bytes of the accepted magics; the last two are 0D 0A.
constexpr uint16_t kMagics[] = {0x330D, 0x350D, 0x370D, 0x420D, 0x430D, 0x4E0D, 0x550D, 0x610D, 0x630D, 0x6F0D,
                                0xA70D, 0xA90D, 0xB70D, 0xCB0D, 0xD10D, 0xF30D, 0x2B0E, 0x2C0E, 0x2D0E, 0xB70E};

bool push_ref(pyi_pyz_t* z, uint64_t v, host_ctx_t* ctx) {
    if (z->ref_count == z->ref_cap) {
        uint32_t cap = z->ref_cap ? z->ref_cap * 2 : 64;
        void* p = host_realloc(z->refs, uint64_t(cap) * sizeof(uint64_t), uint64_t(z->ref_cap) * sizeof(uint64_t), ctx);
        if (!p) return false;
        z->refs = static_cast<uint64_t*>(p);
        z->ref_cap = cap;
    }
    z->refs[z->ref_count++] = v;
    return true;
}

}  // namespace

bool pyi_magic_accepted(uint32_t magic) {
    if ((magic & 0xFFFF) != 0x0D0A) return false;
    for (uint16_t m : kMagics)
        if (m == magic >> 16) return true;
    return false;
}

void pyi_pyz_free(pyi_pyz_t* pyz, host_ctx_t* ctx) {
    if (!pyz) return;
    host_free(pyz->refs, ctx);
    std::memset(pyz, 0, sizeof *pyz);
}

int pyi_open_pyz(pyi_pyz_t* z, uint64_t start, uint32_t length, uint8_t compressed, host_file_t* f,
                 host_ctx_t* ctx) {
    pyi_pyz_free(z, ctx);
    if (length < 16) return ARCERR_BAD_FORMAT;
    uint8_t h[16];
    if (!arc_read_exact(f, start, h, 16, ctx)) return ARCERR_UNEXPECTED_EOF;
    ByteCursor hc(h, sizeof h);
    if (std::memcmp(hc.view(4), "PYZ\0", 4) != 0) return ARCERR_BAD_FORMAT;
    z->start = start;
    z->length = length;
    z->compressed = compressed;
    z->magic = hc.u32be();
    z->table = hc.u32be();
    uint8_t l[5];
    if (!arc_read_exact(f, start + z->table, l, 5, ctx)) return ARCERR_UNEXPECTED_EOF;
    ByteCursor lc(l, sizeof l);
    if ((lc.u8() & ~kFlag) != '[') return ARCERR_BAD_FORMAT;
    z->count = lc.u32le();
    z->cursor = start + z->table + 5;
    if ((l[0] & kFlag) && !push_ref(z, 0, ctx)) return ARCERR_NO_MEMORY;
    return ARCERR_OK;
}

int pyi_next_pyz_entry(pyi_pyz_entry_t* e, bool* end, pyi_pyz_t* z, host_file_t* f, host_ctx_t* ctx) {
    *end = z->read >= z->count;
    if (*end) return ARCERR_OK;
    z->read++;
    if (!pyi_magic_accepted(z->magic)) return ARCERR_BAD_FORMAT;
    uint8_t b[17];
    if (!arc_read_exact(f, z->cursor, b, 4, ctx)) return ARCERR_UNEXPECTED_EOF;
    if ((b[0] & ~kFlag) != ')' || b[1] != 2 || (b[2] & ~0x20) != 0xDA) return ARCERR_BAD_FORMAT;
    if ((b[0] & kFlag) && !push_ref(z, 0, ctx)) return ARCERR_NO_MEMORY;
    if (!push_ref(z, 0, ctx)) return ARCERR_NO_MEMORY;  // the name (0xDA and 0xFA both carry the flag)
    e->name_len = b[3];
    e->name[0] = 0;
    if (e->name_len && !arc_read_exact(f, z->cursor + 4, e->name, e->name_len, ctx)) return ARCERR_UNEXPECTED_EOF;
    e->name[e->name_len] = 0;
    z->cursor += 4 + e->name_len;
    if (!arc_read_exact(f, z->cursor, b, 17, ctx)) return ARCERR_UNEXPECTED_EOF;
    if ((b[0] & ~kFlag) != ')' || b[1] != 3) return ARCERR_BAD_FORMAT;
    if ((b[0] & kFlag) && !push_ref(z, 0, ctx)) return ARCERR_NO_MEMORY;
    uint32_t v[3];
    ByteCursor c(b, 17);
    c.skip(2);  // the tuple's mark and length, checked above
    for (int k = 0; k < 3; ++k) {
        const uint8_t t = static_cast<uint8_t>(c.u8());
        const uint32_t x = c.u32le();
        if (t == 'i') {
            v[k] = x;
        } else if (t == ('i' | kFlag)) {
            v[k] = x;
            if (!push_ref(z, kIntMark | x, ctx)) return ARCERR_NO_MEMORY;
        } else if (t == 'r') {
            if (x >= z->ref_count || !(z->refs[x] & kIntMark)) return ARCERR_BAD_FORMAT;
            v[k] = uint32_t(z->refs[x]);
        } else {
            return ARCERR_BAD_FORMAT;
        }
    }
    z->cursor += 17;
    e->type = v[0];
    e->offset = v[1];
    e->length = v[2];
    return ARCERR_OK;
}
