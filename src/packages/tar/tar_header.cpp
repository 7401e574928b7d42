// The header-level rules of TAR: number fields, the checksum and the block
// test that detection borrows.
#include <cstring>

#include "core/probes.h"
#include "packages/tar/tar.h"

namespace {

constexpr uint32_t kChecksumAt = 148, kChecksumLen = 8;
constexpr uint32_t kTypeflagAt = 156, kMagicAt = 257, kModeAt = 100;

bool is_skipped(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_octal(uint8_t c) { return c >= '0' && c <= '7'; }

// Sum of the header with the checksum field counted as eight spaces, with the
// bytes taken unsigned and signed (old writers differ).
// Sums the whole block in one branch-free loop (it vectorises) and takes the
// checksum field back out: measured faster than skipping the field inside.
void header_sums(const uint8_t* b, int64_t* unsigned_sum, int64_t* signed_sum) {
    int32_t u = 0, s = 0;
    for (uint32_t i = 0; i < TAR_BLOCK; ++i) {
        u += b[i];
        s += static_cast<int8_t>(b[i]);
    }
    for (uint32_t i = kChecksumAt; i < kChecksumAt + kChecksumLen; ++i) {
        u -= b[i];
        s -= static_cast<int8_t>(b[i]);
    }
    *unsigned_sum = u + 8 * ' ';
    *signed_sum = s + 8 * ' ';
}

bool magic_is_known(const uint8_t* m) {
    return std::memcmp(m, "ustar\0", 6) == 0 || tar_old_gnu_magic(m) || std::memcmp(m, "ustar   ", 8) == 0 ||
           std::memcmp(m, "GNUtar", 6) == 0;
}

}  // namespace

bool tar_old_gnu_magic(const uint8_t* m) { return std::memcmp(m, "ustar  \0", 8) == 0; }

TarNumber tar_parse_number(const uint8_t* field, uint32_t len, uint64_t* value, bool* too_big) {
    *value = 0;
    *too_big = false;
    uint32_t i = 0;
    while (i < len && is_skipped(field[i])) ++i;
    if (i == len) return TarNumber::Blank;
    if (field[i] == 0x80) {
        uint64_t v = 0;
        for (++i; i < len; ++i) {
            if (v > (UINT64_MAX >> 8)) *too_big = true;
            v = v << 8 | field[i];
        }
        if (v > static_cast<uint64_t>(INT64_MAX)) *too_big = true;
        *value = v;
        return TarNumber::Ok;
    }
    if (!is_octal(field[i])) return TarNumber::NotNumber;
    // At most 12 octal digits: 36 bits, no overflow.
    uint64_t v = 0;
    for (; i < len && field[i] != 0; ++i) {
        if (field[i] == ' ') continue;
        if (!is_octal(field[i])) return TarNumber::BadDigit;
        v = v << 3 | static_cast<uint64_t>(field[i] - '0');
    }
    *value = v;
    return TarNumber::Ok;
}

bool tar_checksum_ok(const uint8_t* block) {
    uint64_t stored = 0;
    bool too_big = false;
    if (tar_parse_number(block + kChecksumAt, kChecksumLen, &stored, &too_big) != TarNumber::Ok || too_big)
        return false;
    int64_t u = 0, s = 0;
    header_sums(block, &u, &s);
    return static_cast<int64_t>(stored) == u || static_cast<int64_t>(stored) == s;
}

int tar_detect(const uint8_t* p, uint64_t rem) {
    if (!p || rem < TAR_BLOCK) return 0;
    if (magic_is_known(p + kMagicAt)) return 1;
    // A version 7 header has no magic: judge its type, checksum and mode.
    // GNU tar writes its volume label ('V') and the continuation of a file
    // from the previous volume ('M') with neither magic nor mode, so an
    // archive may begin with one: those two stand on their checksum alone.
    uint8_t type = p[kTypeflagAt];
    const bool gnu_volume = type == 'V' || type == 'M';
    if (type != 0 && (type < '0' || type > '7') && !gnu_volume) return 0;
    if (!tar_checksum_ok(p)) return 0;
    if (gnu_volume) return 1;
    for (uint32_t i = 0; i < 6; ++i)
        if (p[kModeAt + i] < 32 || p[kModeAt + i] > 126) return 0;
    return 1;
}
