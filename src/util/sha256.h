// The SHA-256 message digest (FIPS 180-4).
#pragma once

#include <cstdint>

struct sha256_ctx_t {
    uint64_t bit_count;
    uint32_t buffered;  // bytes in block
    uint32_t state[8];
    uint8_t block[64];
};

sha256_ctx_t* sha256_init(sha256_ctx_t* c);
void sha256_update(sha256_ctx_t* c, const void* data, uint32_t length);
void sha256_transform(sha256_ctx_t* c, const uint8_t block[64]);
// Pads and writes the 32-byte digest.
void sha256_final(uint8_t digest[32], sha256_ctx_t* c);
