// The setup script: an MFC object archive. Its file records follow the class
// name "CSetupFileData"; the record count stands before the class tag (a u16,
// or 0xFFFF and a u32).
#include <cstring>

#include "abi.h"
#include "installers/setupfactory/sfact.h"
#include "util/byte_view.h"
#include "util/names.h"

namespace {

constexpr char kClass[] = "CSetupFileData";
constexpr uint64_t kClassLen = 14;
constexpr uint32_t kKeep = 1023;

// An MFC string at the cursor: a u8 length, 0xFF escaping to a u16, 0xFFFF
// to a u32, 0xFFFFFFFF to a u64, then the bytes. Its first 1023 bytes go to
// out (NUL-terminated) when out is set; false when it does not fit.
bool mfc_string(ByteCursor& c, char* out) {
    uint64_t len = c.u8();
    if (len == 0xFF) {
        len = c.u16le();
        if (len == 0xFFFF) {
            len = c.u32le();
            if (len == 0xFFFFFFFF) len = c.u64le();
        }
    }
    const uint8_t* s = c.view(len);
    if (!c.ok()) return false;
    const uint64_t keep = len < kKeep ? len : kKeep;
    if (out) {
        if (keep) std::memcpy(out, s, keep);
        out[keep] = 0;
    }
    return true;
}

// The fields of the file records, by width; the cursor fails once a field
// does not fit.
struct Fields {
    ByteCursor c;

    uint64_t u(int width) {
        switch (width) {
            case 1: return c.u8();
            case 2: return c.u16le();
            case 4: return c.u32le();
            default: return c.u64le();
        }
    }
    void skip(int width, int count) { c.skip(uint64_t(width) * uint64_t(count)); }
    void str(char* out) { (void)mfc_string(c, out); }
    void strs(char* scratch, uint64_t count) {
        for (uint64_t i = 0; i < count && c.ok(); ++i) str(scratch);
    }
};

const uint8_t* find(const uint8_t* p, uint64_t n, const char* s) {
    return mem_find(p, n, s, std::strlen(s));
}

}  // namespace

int sfact_read_script(sfact_state_t* st, const uint8_t* script, uint64_t n, uint64_t first_offset) {
    if (find(script, n, "CDependencyFile")) return ARCERR_UNSUPPORTED_TYPE;
    const uint8_t* cls = find(script, n, kClass);
    if (!cls) return ARCERR_OK;
    const uint64_t at = uint64_t(cls - script);
    uint64_t count = 0;
    if (at >= 13) {
        // The count: a u16 at 8 bytes before the class name, or 0xFFFF at
        // 12 before it and a u32 after that.
        ByteCursor c(cls - 12, 12);
        const uint32_t escape = c.u16le();
        const uint32_t wide = c.u32le();
        c.seek(4);
        const uint32_t narrow = c.u16le();
        count = escape == 0xFFFF ? wide : narrow;
    }
    const bool pin = find(script, at, "START_OPTION_PIN") != nullptr;
    Fields f{ByteCursor(script, n)};
    f.c.seek(at + kClassLen);
    uint64_t offset = first_offset;
    char name[kKeep + 1], scratch[kKeep + 1];
    for (uint64_t r = 0; r < count; ++r) {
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
        if (!f.c.ok()) return ARCERR_UNEXPECTED_EOF;
        const uint64_t size = compressed ? packed : unpacked;
        if (size > UINT64_MAX - offset) return ARCERR_BAD_FORMAT;
        // A record whose data would lie beyond the file: the file was cut.
        if (offset + size > st->file_size) return ARCERR_UNEXPECTED_EOF;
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
