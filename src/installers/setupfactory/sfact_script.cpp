// The setup script: an MFC object archive. Its file records follow the class
// name "CSetupFileData"; the record count stands before the class tag (a u16,
// or 0xFFFF and a u32).
#include <cstring>

#include "abi.h"
#include "installers/setupfactory/sfact.h"
#include "util/le.h"
#include "util/names.h"

namespace {

constexpr char kClass[] = "CSetupFileData";
constexpr uint64_t kClassLen = 14;
constexpr uint32_t kKeep = 1023;

// A cursor over the script that fails once a field does not fit.
struct Fields {
    const uint8_t* p;
    uint64_t n, pos = 0;
    bool ok = true;

    bool take(uint64_t k) {
        if (!ok || k > n - pos) return ok = false;
        pos += k;
        return true;
    }
    uint64_t u(int width) {
        if (!take(uint64_t(width))) return 0;
        const uint8_t* q = p + pos - width;
        switch (width) {
            case 1: return q[0];
            case 2: return rd_u16le(q);
            case 4: return rd_u32le(q);
            default: return rd_u64le(q);
        }
    }
    void skip(int width, int count) {
        for (int i = 0; i < count; ++i) u(width);
    }
    void str(char* out) {
        if (ok && !sfact_read_mfc_string(out, p, n, &pos)) ok = false;
    }
    void strs(char* scratch, uint64_t count) {
        for (uint64_t i = 0; i < count && ok; ++i) str(scratch);
    }
};

const uint8_t* find(const uint8_t* p, uint64_t n, const char* s) {
    return mem_find(p, n, s, std::strlen(s));
}

}  // namespace

int sfact_read_mfc_string(char* out, const uint8_t* p, uint64_t n, uint64_t* pos) {
    uint64_t at = *pos, len;
    auto need = [&](uint64_t k) { return k <= n - at; };
    if (!need(1)) return 0;
    len = p[at++];
    if (len == 0xFF) {
        if (!need(2)) return 0;
        len = rd_u16le(p + at);
        at += 2;
        if (len == 0xFFFF) {
            if (!need(4)) return 0;
            len = rd_u32le(p + at);
            at += 4;
            if (len == 0xFFFFFFFF) {
                if (!need(8)) return 0;
                len = rd_u64le(p + at);
                at += 8;
            }
        }
    }
    if (!need(len)) return 0;
    const uint64_t keep = len < kKeep ? len : kKeep;
    if (out) {
        std::memcpy(out, p + at, keep);
        out[keep] = 0;
    }
    *pos = at + len;
    return 1;
}

int sfact_read_script(sfact_state_t* st, const uint8_t* script, uint64_t n, uint64_t first_offset) {
    if (find(script, n, "CDependencyFile")) return ARCERR_UNSUPPORTED_TYPE;
    const uint8_t* cls = find(script, n, kClass);
    if (!cls) return ARCERR_OK;
    const uint64_t at = uint64_t(cls - script);
    uint64_t count = 0;
    if (at >= 13) {
        count = rd_u16le(cls - 12) == 0xFFFF ? rd_u32le(cls - 10) : rd_u16le(cls - 8);
    }
    const bool pin = find(script, at, "START_OPTION_PIN") != nullptr;
    Fields f{script, n, at + kClassLen};
    uint64_t offset = first_offset;
    char name[kKeep + 1], scratch[kKeep + 1];
    for (uint64_t r = 0; r < count && n - f.pos >= 9; ++r) {
        f.skip(4, 1);
        f.skip(1, 1);
        f.str(scratch);
        f.str(name);
        f.strs(scratch, 4);
        f.skip(1, 2);
        const uint64_t unpacked = f.u(8);
        f.skip(1, 1);
        f.skip(4, 9);
        f.skip(1, 1);
        f.skip(4, 6);
        f.str(scratch);
        f.skip(1, pin ? 11 : 10);
        f.strs(scratch, 5);
        f.skip(1, 1);
        f.str(scratch);
        f.skip(4, 1);
        f.skip(1, 1);
        f.skip(2, 1);
        f.skip(1, 1);
        f.str(scratch);
        f.skip(1, 3);
        const uint64_t compressed = f.u(1);
        f.skip(1, 1);
        f.skip(4, 1);
        f.skip(1, 1);
        f.skip(4, 1);
        f.skip(1, 2);
        const uint64_t n10 = f.u(2);
        f.skip(2, int(n10));
        for (int k = 0; k < 2; ++k) {
            f.str(scratch);
            f.strs(scratch, f.u(2));
        }
        f.str(scratch);
        const uint64_t packed = f.u(8);
        f.skip(4, 1);
        f.skip(1, 1);
        f.skip(2, 1);
        if (!f.ok) return ARCERR_UNEXPECTED_EOF;
        const uint64_t size = compressed ? packed : unpacked;
        if (size > UINT64_MAX - offset) return ARCERR_BAD_FORMAT;
        // A record whose data would lie beyond the file ends the walk.
        if (offset + size > st->file_size) break;
        sfact_item_t item{};
        item.offset = offset;
        item.size = unpacked;
        item.packed = size;
        item.type = SFACT_FILE;
        item.compressed = compressed ? 1 : 0;
        const uint64_t len = str_nlen(name, 260);
        std::memcpy(item.name, name, len);
        item.name[len] = 0;
        if (!sfact_append(st, item)) return ARCERR_NO_MEMORY;
        offset += size;
    }
    return ARCERR_OK;
}
