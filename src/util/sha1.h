// The SHA-1 message digest (FIPS 180-4). Used to check data against the
// digest a container stores of it, not for security.
#pragma once

#include <cstdint>

struct sha1_ctx_t {
    uint64_t bit_count;
    uint32_t buffered;  // bytes in block
    uint32_t state[5];
    uint8_t block[64];
};

void sha1_init(sha1_ctx_t* c);
void sha1_update(sha1_ctx_t* c, const void* data, uint32_t length);
// Pads and writes the 20-byte digest.
void sha1_final(uint8_t digest[20], sha1_ctx_t* c);
