/*
 * Keeps a running digest of one block's uncompressed bytes and compares it with the field stored
 * after them. Starting records the type and primes the registers, each update feeds the one digest
 * that type selects, and matching finishes it. Types without a digest here pass through update
 * untouched and match.
 */
#include "codecs/xz/xz_check.h"

#include <cstring>

#include "util/byte_view.h"
#include "util/crc.h"

uint32_t xz_check_size(uint32_t type) {
    // Types come in groups of three of one size: 4, 8, 16, 32, 64 bytes.
    if (type == XZ_CHECK_NONE) return 0;
    if (type <= 3) return 4;
    if (type <= 6) return 8;
    if (type <= 9) return 16;
    if (type <= 12) return 32;
    return 64;
}

void xz_check_start(xz_check_t* c, uint32_t type) {
    c->type = type;
    // The CRC registers begin as all ones and stay uninverted between updates; the inversion comes
    // only in the comparison with the stored value.
    c->crc32 = 0xFFFFFFFFu;
    c->crc64 = ~0ull;
    if (type == XZ_CHECK_SHA256) sha256_init(&c->sha256);
}

void xz_check_update(xz_check_t* c, const uint8_t* p, uint64_t n) {
    switch (c->type) {
        case XZ_CHECK_CRC32: c->crc32 = crc32_update(c->crc32, p, n); break;
        case XZ_CHECK_CRC64: c->crc64 = crc64_update(c->crc64, p, n); break;
        case XZ_CHECK_SHA256:
            while (n) {
                // The count is handed over as 32 bits, so a longer run goes in pieces of at most 1
                // GiB.
                const uint32_t k = n < (1u << 30) ? static_cast<uint32_t>(n) : (1u << 30);
                sha256_update(&c->sha256, p, k);
                p += k;
                n -= k;
            }
            break;
        default: break;
    }
}

bool xz_check_matches(xz_check_t* c, const uint8_t* stored) {
    switch (c->type) {
        case XZ_CHECK_CRC32: return ByteCursor(stored, 4).u32le() == ~c->crc32;
        case XZ_CHECK_CRC64: return ByteCursor(stored, 8).u64le() == ~c->crc64;
        case XZ_CHECK_SHA256: {
            uint8_t digest[32];
            sha256_final(digest, &c->sha256);
            return std::memcmp(digest, stored, sizeof digest) == 0;
        }
        default: return true;
    }
}
