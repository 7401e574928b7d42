// The two key generators of compiled scripts: the Mersenne Twister (key byte:
// the low byte of a 31-bit output) and a 17-word rotate generator (key byte:
// the second of two outputs scaled to 0..255). Scrambled bytes are XORed with
// successive key bytes.
#pragma once

#include <cstdint>

#include "util/mt19937.h"

struct au3_rng_t {
    uint32_t i, j;
    uint32_t w[17];
    // The words right after seeding, twice in a row, so every rotation of
    // them is one contiguous run to compare with.
    uint32_t snapshot[34];
};

enum : uint32_t { AU3_GEN_ROTATE = 0, AU3_GEN_MT = 1 };

// ARCERR_OK; ARCERR_BAD_HANDLE for a null generator (or output);
// ARCERR_BAD_DATA when the generator cycles, which no key of a sound file
// makes it do.
[[nodiscard]] int au3_rng_seed(au3_rng_t* g, uint32_t seed);
[[nodiscard]] int au3_rng_next(au3_rng_t* g, uint32_t* out);

// XORs n bytes with the next key bytes of a seeded generator of the kind
// (rotate: g is an au3_rng_t, Mersenne Twister: an mt_ctx_t): ARCERR_OK;
// ARCERR_BAD_HANDLE for a null generator; ARCERR_BAD_DATA when it cycles;
// ARCERR_UNSUPPORTED_METHOD for a kind there is no generator of.
[[nodiscard]] int au3_unscramble_data(uint8_t* p, uint64_t n, void* g, uint32_t kind);
// Seeds a private generator of the kind with seed, then XORs n bytes; as
// au3_unscramble_data, and ARCERR_BAD_DATA for a seed the generator refuses.
[[nodiscard]] int au3_unscramble(uint8_t* p, uint64_t n, uint32_t seed, uint32_t kind);
