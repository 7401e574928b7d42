// The setup header (record kind 0): of its many fields the reader keeps the
// entry counts of every list, the file data's compression method, the flag
// of one more blob after the lists, and four texts listed as members.
//
// The 8-bit builds up to 5.5.7 start the fixed bytes with a 32-byte field
// (B below); positions of the later fields move with almost every release.
#include <cstring>

#include "installers/inno/inno_records.h"
#include "installers/inno/inno_status.h"
#include "installers/inno/inno_versions.h"
#include "util/le.h"

namespace {

bool in(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Positions of the first, second and third text and of the compiled code in
// the strings of the record (-1: not kept).
void text_positions(uint32_t v, uint32_t n, int64_t pos[4]) {
    if (v == 3) pos[0] = 13, pos[1] = 14, pos[2] = 15, pos[3] = -1;
    else if (v <= 11) pos[0] = 12, pos[1] = 13, pos[2] = 14, pos[3] = -1;
    else if (v <= 63) pos[0] = 12, pos[1] = 13, pos[2] = 14, pos[3] = 22;
    else if (v <= 70) pos[0] = 13, pos[1] = 14, pos[2] = 15, pos[3] = 23;
    else if (v <= 90) pos[0] = n, pos[1] = n + 1, pos[2] = n + 2, pos[3] = n + 4;
    else pos[0] = n, pos[1] = n + 1, pos[2] = n + 2, pos[3] = n + 3;
}

// Methods of 4.1.5 to 4.2.2, stored as 0 zlib, 1 bzip2, 2 LZMA.
uint32_t old_method(uint8_t b, uint32_t now) { return b <= 2 ? b + 1 : now; }

struct Bits {
    uint64_t at;
    int bit;
};

bool extra_blob_bit(uint32_t v, uint64_t B, Bits* out) {
    if (in(v, 36, 41)) *out = {181, 1};
    else if (in(v, 42, 45)) *out = {179, 1};
    else if (in(v, 46, 50)) *out = {175, 1};
    else if (in(v, 51, 66)) *out = {177, 1};
    else if (in(v, 67, 70)) *out = {185, 1};
    else if (in(v, 71, 76)) *out = {B + 153, 1};
    else if (in(v, 77, 82)) *out = {B + 154, 7};
    else if (in(v, 83, 86)) *out = {B + 158, 7};
    else if (in(v, 87, 88)) *out = {B + 158, 6};
    else if (in(v, 89, 90)) *out = {B + 162, 6};
    else if (in(v, 91, 100)) *out = {B + 154, 5};
    else if (in(v, 101, 102)) *out = {B + 155, 5};
    else if (v == 103 || v == 105 || v == 107) *out = {B + 159, 5};
    else if (v == 104 || v == 106 || v == 108 || v == 109) *out = {B + 158, 5};
    else if (in(v, 110, 111)) *out = {B + 155, 5};
    else if (v == 112 || v == 115) *out = {165, 4};
    else if (v == 116) *out = {163, 4};
    else if (in(v, 117, 119)) *out = {174, 7};
    else return false;
    return true;
}

// The method, or `now` left as it was where the byte gives none. `f` holds
// `fixed` bytes; every position is checked against it.
uint32_t method_of(uint32_t v, uint64_t B, const uint8_t* f, uint64_t fixed) {
    auto byte = [&](uint64_t at, uint8_t* out) {
        if (at >= fixed) return false;
        *out = f[at];
        return true;
    };
    uint8_t b = 0;
    auto flag = [&](uint64_t at, int n) -> uint32_t { return byte(at, &b) && ((b >> n) & 1) ? 2 : 1; };
    if (v == 3) return flag(136, 2);
    if (in(v, 4, 6) || in(v, 8, 12)) return flag(137, 0);
    if (v == 7) return flag(136, 1);
    if (in(v, 13, 22)) return flag(149, 0);
    if (in(v, 23, 24)) return flag(151, 0);
    if (in(v, 25, 26)) return flag(155, 0);
    if (in(v, 27, 29)) return flag(154, 7);
    uint64_t at;
    if (in(v, 30, 33)) return byte(151, &b) ? old_method(b, 0) : 0;
    if (v == 34) return byte(163, &b) ? old_method(b, 0) : 0;
    if (v == 35) return byte(167, &b) ? old_method(b, 0) : 0;
    if (in(v, 36, 38)) return byte(175, &b) ? old_method(b, 0) : 0;
    if (v == 39) return byte(175, &b) && (b == 1 || b == 2) ? b + 1u : 0;
    if (in(v, 40, 41)) at = 175;
    else if (in(v, 42, 45)) at = 173;
    else if (in(v, 46, 70)) at = 169;
    else if (in(v, 71, 88)) at = B + 137;
    else if (in(v, 89, 109)) at = B + 141;
    else if (in(v, 110, 111)) at = B + 138;
    else if (v == 112 || v == 115 || v == 116) at = 148;
    else if (in(v, 117, 119)) at = 160;
    else if (v == 120) at = 116;
    else if (v == 121) at = 124;
    else if (v == 122) at = 132;
    else if (v == 123) at = 133;
    else at = 143;
    return byte(at, &b) ? b : 0;
}

void take_counts(uint32_t v, uint64_t B, const uint8_t* f, uint64_t fixed, uint32_t counts[17]) {
    auto u32 = [&](uint64_t at) -> uint32_t { return at + 4 <= fixed ? rd_u32le(f + at) : 0; };
    // first: position of kind 4's count; then kinds 4..7 and 8..16 follow.
    uint64_t k4, k8;
    if (v <= 12) {
        k4 = B, k8 = B + 16;
    } else if (v <= 24) {
        counts[0] = u32(B);
        k4 = B + 4, k8 = B + 20;
    } else if (v <= 34) {
        counts[0] = u32(B);
        counts[2] = u32(B + 4);
        k4 = B + 8, k8 = B + 24;
    } else if (v <= 119) {
        counts[0] = u32(B), counts[1] = u32(B + 4), counts[2] = u32(B + 8);
        k4 = B + 12, k8 = B + 28;
    } else {
        counts[0] = u32(0), counts[1] = u32(4), counts[2] = u32(8);
        counts[INNO_COUNT_SKIPPED] = u32(28);
        k4 = 12, k8 = 32;
    }
    for (uint32_t k = 0; k < 4; ++k) counts[3 + k] = u32(k4 + 4 * k);
    for (uint32_t k = 0; k < 9; ++k) counts[8 + k] = u32(k8 + 4 * k);
}

}  // namespace

int inno_parse_setup_header(inno_block_t* b, uint32_t v, inno_setup_header_t* h, uint32_t strings, uint32_t ansi,
                            uint64_t fixed) {
    if (!b || !h) return INNO_MISSING;
    inno_string_t* s = nullptr;
    uint32_t ns = strings + ansi;
    int rc = inno_read_strings(&s, strings, ansi, b);
    uint8_t* f = nullptr;
    if (rc == INNO_OK && fixed) {
        f = static_cast<uint8_t*>(host_malloc(fixed, b->ctx));
        if (!f) rc = INNO_NO_MEMORY;
        else rc = inno_block_read(b, f, fixed);
    }
    if (rc == INNO_OK && in(v, 3, 124) && v != 113 && v != 114) {
        uint64_t B = (v <= 111 && !inno_version_is_unicode(v)) ? 32 : 0;
        int64_t pos[4];
        text_positions(v, strings, pos);
        for (int i = 0; i < 4 && rc == INNO_OK; ++i) {
            if (pos[i] < 0 || uint64_t(pos[i]) >= ns) continue;
            inno_string_t* dst = i < 3 ? &h->texts[i] : &h->compiled_code;
            if (s[pos[i]].length && b->kept + s[pos[i]].length > INNO_MAX_KEPT) {
                rc = INNO_DICT_LIMIT;
                break;
            }
            b->kept += s[pos[i]].length;
            *dst = s[pos[i]];
            s[pos[i]] = inno_string_t{0, nullptr};
        }
        if (rc == INNO_OK) {
            take_counts(v, B, f, fixed, h->counts);
            h->method = method_of(v, B, f, fixed);
            Bits eb;
            if (extra_blob_bit(v, B, &eb) && eb.at < fixed) h->extra_blob = (f[eb.at] >> eb.bit) & 1;
        }
    }
    inno_free_strings(s, ns, b->ctx);
    host_free(f, b->ctx);
    return rc;
}
