// The check field that ends every XZ block: a digest of the block's
// uncompressed bytes of the kind the stream header names. CRC-32, CRC-64 and
// SHA-256 are verified; None has nothing to verify, and the types the format
// reserves (their field sizes are known, their digests are not) are skipped
// unverified, as xz itself does.
#pragma once

#include <cstdint>

#include "util/sha256.h"

enum : uint32_t {
    XZ_CHECK_NONE = 0,
    XZ_CHECK_CRC32 = 1,
    XZ_CHECK_CRC64 = 4,
    XZ_CHECK_SHA256 = 10,
    XZ_CHECK_MAX_TYPE = 15,
};

struct xz_check_t {
    uint32_t type;
    uint32_t crc32;  // registers, not inverted
    uint64_t crc64;
    sha256_ctx_t sha256;
};

// Bytes of the check field of a type (0 to 15).
uint32_t xz_check_size(uint32_t type);
// A new block begins.
void xz_check_start(xz_check_t* c, uint32_t type);
void xz_check_update(xz_check_t* c, const uint8_t* p, uint64_t n);
// The stored field (xz_check_size bytes) against the bytes seen since the
// start: false only for a verified type that differs.
[[nodiscard]] bool xz_check_matches(xz_check_t* c, const uint8_t* stored);
