// The MD5s xorriso (libisofs) stores with -md5 on, kept as AAIP attributes:
// name-value pairs in the Rock Ridge "AL" entries of a record's system use
// area (after the name, padded to an even offset; the root's "." record
// continues its area in a "CE" block).
//
//   "AL" entry:  'A' 'L', entry length, version 1, flags (1: the pairs go on
//                in the next "AL"), then component records: flags (1: the
//                field goes on in the next component), length, bytes. A pair
//                is a name field, then a value field. Names of the "isofs."
//                namespace start with the byte 4.
//   isofs.ca     on the root: five fields, each a length byte and that many
//                big-endian bytes: the session's first block, the block of
//                the checksum array (where the data it covers ends), the
//                entry count, the digest size (16); the rest of the value is
//                the digest's name, "MD5".
//   array        count 16-byte entries at the end block: entry 0 the MD5 of
//                the blocks from the first to the end block, the last one the
//                MD5 of the entries before it, those between the files'.
//   isofs.cx     on a file: its entry's index (4 bytes, big-endian).
//
// The array is trusted only when its last entry holds; the session's MD5
// (entry 0) is not read (a pass over the whole image before the first
// member; every member's bytes have their own entry). The checksum tags are
// iso_tags.cpp's.
#include <cstring>

#include "core/input.h"
#include "packages/iso/iso.h"
#include "util/byte_view.h"
#include "util/host_mem.h"
#include "util/md5.h"

namespace {

constexpr uint8_t kNsIsofs = 4;  // the "isofs." namespace's byte
constexpr uint8_t kMore = 1;     // flag: goes on in the next entry or component
constexpr uint32_t kSusEntryMin = 4;
constexpr uint32_t kAlHeader = 5;  // 'A' 'L', length, version, flags
constexpr uint32_t kAlMax = 4096;  // AAIP bytes gathered per record

// The component bytes of every "AL" entry in a system use area, appended to
// al; the "CE" continuation's place, when the area names one.
struct AlBytes {
    uint8_t bytes[kAlMax];
    uint32_t len = 0;
    bool ce = false;
    uint32_t ce_block = 0, ce_offset = 0, ce_length = 0;
};

bool gather_entry(const uint8_t* e, uint32_t len, void* arg) {
    auto* al = static_cast<AlBytes*>(arg);
    if (e[0] == 'C' && e[1] == 'E' && len >= 28) {
        ByteCursor c(e + 4, len - 4);
        al->ce_block = c.u32le();
        c.skip(4);
        al->ce_offset = c.u32le();
        c.skip(4);
        al->ce_length = c.u32le();
        al->ce = true;
    } else if (e[0] == 'A' && e[1] == 'L' && len >= kAlHeader && e[3] == 1) {
        const uint32_t n = len - kAlHeader;
        if (n > kAlMax - al->len) return false;
        std::memcpy(al->bytes + al->len, e + kAlHeader, n);
        al->len += n;
    }
    return true;
}

void gather(const uint8_t* su, uint32_t su_len, AlBytes* al) { iso_su_entries(su, su_len, gather_entry, al); }

// The value of the pair named `name` among the gathered pairs, into value
// (at most cap bytes), its length into *len; false when there is no such pair.
bool find_value(const AlBytes& al, const uint8_t* name, uint32_t name_len, uint8_t* value, uint32_t cap,
                uint32_t* len) {
    ByteCursor c(al.bytes, al.len);
    while (c.remaining() > 0) {
        uint8_t field[2][256];
        uint32_t field_len[2] = {0, 0};
        bool whole = true;
        for (int f = 0; f < 2; ++f) {
            for (;;) {
                const uint8_t flags = c.u8();
                const uint8_t n = c.u8();
                const uint8_t* p = c.view(n);
                if (!c.ok()) return false;
                if (field_len[f] + n <= sizeof field[f]) {
                    std::memcpy(field[f] + field_len[f], p, n);
                    field_len[f] += n;
                } else {
                    whole = false;
                }
                if (!(flags & kMore)) break;
            }
        }
        if (whole && field_len[0] == name_len && std::memcmp(field[0], name, name_len) == 0) {
            if (field_len[1] > cap) return false;
            std::memcpy(value, field[1], field_len[1]);
            *len = field_len[1];
            return true;
        }
    }
    return false;
}

// A field of isofs.ca: a length byte, then that many big-endian bytes.
bool number(ByteCursor& c, uint64_t* v) {
    const uint8_t n = c.u8();
    const uint8_t* p = c.view(n);
    if (!c.ok() || n > 8) return false;
    *v = 0;
    for (uint32_t i = 0; i < n; ++i) *v = *v << 8 | p[i];
    return true;
}

const uint8_t kCa[] = {kNsIsofs, 'c', 'a'};
const uint8_t kCx[] = {kNsIsofs, 'c', 'x'};

// A checksum array that fails its own check is refused: none is kept, the
// walk notes it (the listing warns) and the image is read on.
int refuse_array(iso_walk_t* w) {
    w->md5_damaged = 1;
    return ARCERR_OK;
}

}  // namespace

uint32_t iso_md5_index(const uint8_t* su, uint32_t su_len) {
    if (!su || su_len < kSusEntryMin) return 0;
    AlBytes al;
    gather(su, su_len, &al);
    uint8_t v[8];
    uint32_t n = 0;
    if (!find_value(al, kCx, sizeof kCx, v, sizeof v, &n) || n != 4) return 0;
    return ByteCursor(v, 4).u32be();
}

int iso_md5_load(iso_walk_t* w, uint64_t file_size, host_file_t* f, host_ctx_t* ctx) {
    if (w->name_mode == ISO_NAMES_JOLIET) return ARCERR_OK;  // Joliet records carry no system use area
    const uint32_t bs = w->block_size;
    HostBuf block(ctx);
    if (!block.alloc(bs)) return ARCERR_NO_MEMORY;
    // A read that failed leaves the MD5s unchecked: it answers; a root cut
    // off by the file's end holds none.
    if (!arc_read_exact(f, uint64_t{w->desc->root_extent} * bs, block.data(), bs, ctx))
        return host_read_failed(ctx) ? ARCERR_READ : ARCERR_OK;
    // The root's "." record: its system use area, then the block it continues in.
    const uint8_t* r = block.data();
    const uint32_t len = r[0], name_len = r[32];
    const uint32_t su_at = 33 + name_len + (name_len % 2 == 0 ? 1 : 0);
    if (len < ISO_RECORD_MIN || len > bs || su_at >= len) return ARCERR_OK;
    AlBytes al;
    gather(r + su_at, len - su_at, &al);
    if (al.ce && al.ce_length >= kSusEntryMin && al.ce_length <= bs && al.ce_offset <= bs - al.ce_length) {
        HostBuf ce(ctx);
        if (!ce.alloc(al.ce_length)) return ARCERR_NO_MEMORY;
        if (arc_read_exact(f, uint64_t{al.ce_block} * bs + al.ce_offset, ce.data(), al.ce_length, ctx)) {
            al.ce = false;
            gather(ce.data(), al.ce_length, &al);
        } else if (host_read_failed(ctx)) {
            return ARCERR_READ;
        }
    }
    uint8_t v[64];
    uint32_t n = 0;
    if (!find_value(al, kCa, sizeof kCa, v, sizeof v, &n)) return ARCERR_OK;  // no MD5s stored
    ByteCursor c(v, n);
    uint64_t start = 0, end = 0, count = 0, size = 0;
    const bool read = number(c, &start) && number(c, &end) && number(c, &count) && number(c, &size);
    const uint64_t name_n = c.remaining();
    const uint8_t* name = c.view(name_n);
    // Only MD5 arrays are known; another kind is left unread.
    if (!read || !name || name_n != 3 || std::memcmp(name, "MD5", 3) != 0 || size != ISO_MD5_SIZE) return ARCERR_OK;
    if (count < 2 || count > ISO_MD5_MAX || end < start) return refuse_array(w);
    const uint64_t at = end * bs, bytes = count * ISO_MD5_SIZE;
    if (at > file_size || bytes > file_size - at) return refuse_array(w);
    auto* md5s = static_cast<uint8_t*>(host_malloc(bytes, ctx));
    if (!md5s) return ARCERR_NO_MEMORY;
    uint8_t self[ISO_MD5_SIZE];
    md5_ctx_t m;
    md5_init(&m);
    const bool got = arc_read_exact(f, at, md5s, bytes, ctx);
    if (!got && host_read_failed(ctx)) {
        host_free(md5s, ctx);
        return ARCERR_READ;
    }
    if (got) md5_update(&m, md5s, static_cast<uint32_t>(bytes - ISO_MD5_SIZE));
    md5_final(self, &m);
    if (!got || std::memcmp(self, md5s + bytes - ISO_MD5_SIZE, ISO_MD5_SIZE) != 0) {
        host_free(md5s, ctx);
        return refuse_array(w);
    }
    w->md5s = md5s;
    w->md5_count = static_cast<uint32_t>(count);
    return ARCERR_OK;
}

const uint8_t* iso_md5_of(const iso_walk_t* w, uint32_t index) {
    // Entry 0 and the last are the session's and the array's own.
    if (!w || !w->md5s || index == 0 || index + 1 >= w->md5_count) return nullptr;
    return w->md5s + uint64_t{index} * ISO_MD5_SIZE;
}
