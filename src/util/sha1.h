// The SHA-1 message digest (FIPS 180-4). Used to check data against the
// digest a container stores of it, not for security.
//
// Whole blocks go through one of two block functions: the portable one, or
// one on the SHA instructions of x86 processors (with SSSE3 and SSE4.1),
// which sha1_init takes when the machine has them. They give the same
// digests; sha1_init_using picks one (sha1_init goes through it), which the
// tests use to hold the two to each other.
#pragma once

#include <cstddef>
#include <cstdint>

using sha1_blocks_fn = void (*)(uint32_t state[5], const uint8_t* p, size_t blocks);

struct sha1_ctx_t {
    uint64_t bit_count;
    uint32_t buffered;  // bytes in block
    uint32_t state[5];
    uint8_t block[64];
    sha1_blocks_fn blocks;
};

enum class Sha1Way : uint8_t { Portable, ShaInstructions };

// The fastest way the machine has.
void sha1_init(sha1_ctx_t* c);
// The way given; false (c left as it was) when the build or the machine lacks it.
[[nodiscard]] bool sha1_init_using(sha1_ctx_t* c, Sha1Way way);
void sha1_update(sha1_ctx_t* c, const void* data, uint32_t length);
// Pads and writes the 20-byte digest.
void sha1_final(uint8_t digest[20], sha1_ctx_t* c);
