/*
 * Generates pseudo-random words from a block of state. Seeding fills the block and sets the index
 * to its end, so the first draw regenerates it; each draw then tempers one stored word and leaves
 * the state itself untempered.
 */
#include "util/mt19937.h"

namespace {

constexpr uint32_t kMiddle = 397;
constexpr uint32_t kMatrix = 0x9908B0DF;
constexpr uint32_t kUpper = 0x80000000;
constexpr uint32_t kLower = 0x7FFFFFFF;

void twist(mt_ctx_t* c) {
    uint32_t* w = c->words;
    for (uint32_t k = 0; k < MT_WORDS; ++k) {
        uint32_t y = (w[k] & kUpper) | (w[(k + 1) % MT_WORDS] & kLower);
        // The update is in place: from k = 227 on, (k + 397) % 624 wraps to words already renewed
        // in this pass.
        w[k] = w[(k + kMiddle) % MT_WORDS] ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0);
    }
    c->index = 0;
}

}  // namespace

int mt_seed(mt_ctx_t* c, uint32_t seed) {
    if (!c) return -1;
    c->words[0] = seed;
    for (uint32_t k = 1; k < MT_WORDS; ++k)
        c->words[k] = 1812433253u * (c->words[k - 1] ^ (c->words[k - 1] >> 30)) + k;
    c->index = MT_WORDS;
    c->seeded = 1;
    return 0;
}

uint32_t mt_next32(mt_ctx_t* c) {
    if (!c) return 0;
    if (!c->seeded || c->index > MT_WORDS) mt_seed(c, MT_DEFAULT_SEED);
    if (c->index == MT_WORDS) twist(c);
    uint32_t y = c->words[c->index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

uint32_t mt_next31(mt_ctx_t* c) { return mt_next32(c) >> 1; }
