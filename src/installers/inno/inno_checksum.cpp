/*
 * Picks the checksum a file's bytes carry from the version index, runs it over them in pieces and
 * compares the result with the stored value. One state serves one file: the start sets it up for a
 * kind, the updates feed it in order, and the match is asked once, after the last update.
 */
#include "installers/inno/inno_checksum.h"

#include <cstring>

#include "util/byte_view.h"
#include "util/crc.h"

namespace {

// The last version index of each kind (the indices of 4.0.0, 4.1.8, 5.3.8 and
// 6.3.x); later versions keep a digest this reader does not check.
constexpr uint32_t kLastAdler32 = 13;
constexpr uint32_t kLastCrc32 = 33;
constexpr uint32_t kLastMd5 = 88;
constexpr uint32_t kLastSha1 = 116;

// Adler-32: two sums modulo the largest prime below 2^16, folded in runs
// short enough that 32 bits cannot overflow before the fold.
constexpr uint32_t kAdlerBase = 65521;
// With both sums at 65520 or less when a run starts and each byte at 255, b reaches at most
// 4294690200 after 5552 steps, just under 2^32.
constexpr uint64_t kAdlerRun = 5552;

uint32_t adler32_update(uint32_t adler, const uint8_t* p, uint64_t n) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (n) {
        const uint64_t run = n < kAdlerRun ? n : kAdlerRun;
        for (uint64_t i = 0; i < run; ++i) {
            a += p[i];
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
        p += run;
        n -= run;
    }
    return b << 16 | a;
}

}  // namespace

uint8_t inno_checksum_kind(uint32_t v) {
    // The limits are inclusive: index 33 still gives CRC-32, 34 gives MD5, and 117 on gives NONE.
    return v <= kLastAdler32 ? INNO_SUM_ADLER32
           : v <= kLastCrc32 ? INNO_SUM_CRC32
           : v <= kLastMd5   ? INNO_SUM_MD5
           : v <= kLastSha1  ? INNO_SUM_SHA1
                             : INNO_SUM_NONE;
}

uint32_t inno_checksum_size(uint8_t kind) {
    switch (kind) {
        case INNO_SUM_ADLER32:
        case INNO_SUM_CRC32: return 4;
        case INNO_SUM_MD5: return 16;
        case INNO_SUM_SHA1: return 20;
        default: return 0;
    }
}

void inno_checksum_start(inno_checksum_t* s, uint8_t kind) {
    s->kind = kind;
    s->adler = 1;
    // Kept without the final inversion until the match; with no bytes fed, the CRC-32 compares as
    // 0 and the Adler-32 as 1.
    s->crc = 0xFFFFFFFFu;
    if (kind == INNO_SUM_MD5) md5_init(&s->md5);
    if (kind == INNO_SUM_SHA1) sha1_init(&s->sha1);
}

void inno_checksum_update(inno_checksum_t* s, const uint8_t* p, uint64_t n) {
    switch (s->kind) {
        case INNO_SUM_ADLER32: s->adler = adler32_update(s->adler, p, n); break;
        case INNO_SUM_CRC32: s->crc = crc32_update(s->crc, p, n); break;
        case INNO_SUM_MD5:
        case INNO_SUM_SHA1:
            // The digests take less than 4 GiB a call.
            for (uint64_t at = 0; at < n;) {
                // At most 1 GiB a call: 0x50000000 bytes go as 0x40000000 and then 0x10000000.
                const uint32_t k = n - at < 0x40000000u ? uint32_t(n - at) : 0x40000000u;
                if (s->kind == INNO_SUM_MD5) md5_update(&s->md5, p + at, k);
                else sha1_update(&s->sha1, p + at, k);
                at += k;
            }
            break;
        default: break;
    }
}

bool inno_checksum_matches(inno_checksum_t* s, const uint8_t* stored) {
    uint8_t digest[INNO_SUM_MAX];
    switch (s->kind) {
        // The two 32-bit sums are stored little-endian; the digests below are compared byte for
        // byte as they stand.
        case INNO_SUM_ADLER32: return ByteCursor(stored, 4).u32le() == s->adler;
        case INNO_SUM_CRC32: return ByteCursor(stored, 4).u32le() == (s->crc ^ 0xFFFFFFFFu);
        case INNO_SUM_MD5: md5_final(digest, &s->md5); return std::memcmp(digest, stored, 16) == 0;
        case INNO_SUM_SHA1: sha1_final(digest, &s->sha1); return std::memcmp(digest, stored, 20) == 0;
        default: return true;
    }
}
