// The MT19937 generator of Matsumoto and Nishimura (32-bit outputs).
#pragma once

#include <cstdint>

inline constexpr uint32_t MT_WORDS = 624;
// The seed of a generator used before it was seeded.
inline constexpr uint32_t MT_DEFAULT_SEED = 5489;

struct mt_ctx_t {
    uint32_t words[MT_WORDS];
    uint32_t index;  // next word to temper; MT_WORDS: regenerate first
    uint8_t seeded;
};

// -1 for a null context.
int mt_seed(mt_ctx_t* c, uint32_t seed);
// Seeds with MT_DEFAULT_SEED first when the context was never seeded.
uint32_t mt_next32(mt_ctx_t* c);
uint32_t mt_next31(mt_ctx_t* c);
