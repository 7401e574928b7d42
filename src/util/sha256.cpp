/*
 * Hashes a message fed in pieces into a 32-byte digest. sha256_init must come first; sha256_update
 * then passes each full 64-byte block to sha256_transform and keeps the remainder in the context,
 * and sha256_final pads through sha256_update itself. Between calls buffered stays below 64. A
 * finished context needs sha256_init before it takes another message.
 */
#include "util/sha256.h"

#include <cstring>

#include "util/le.h"

namespace {

constexpr uint32_t rotr(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

}  // namespace

sha256_ctx_t* sha256_init(sha256_ctx_t* c) {
    // The first 32 bits of the fractional parts of the square roots of the
    // first 8 primes.
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    c->bit_count = 0;
    c->buffered = 0;
    std::memcpy(c->state, kInit, sizeof kInit);
    return c;
}

void sha256_transform(sha256_ctx_t* c, const uint8_t block[64]) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = rd_u32be(block + 4 * i);
    // Each later word mixes four earlier ones, back to w[i - 16], so they are filled in rising
    // order; sums wrap modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = c->state[0], b = c->state[1], cc = c->state[2], d = c->state[3];
    uint32_t e = c->state[4], f = c->state[5], g = c->state[6], h = c->state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & cc) ^ (b & cc));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = cc;
        cc = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the state the block started from, rather than replacing it, chains each block to
    // the ones before.
    c->state[0] += a;
    c->state[1] += b;
    c->state[2] += cc;
    c->state[3] += d;
    c->state[4] += e;
    c->state[5] += f;
    c->state[6] += g;
    c->state[7] += h;
}

void sha256_update(sha256_ctx_t* c, const void* data, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    c->bit_count += uint64_t(length) << 3;
    while (length) {
        uint32_t take = 64 - c->buffered;
        if (take > length) take = length;
        // With nothing buffered, a whole block is hashed straight from the caller's memory. For
        // 100 bytes on an empty context, 64 go this way and 36 are copied to wait.
        if (c->buffered == 0 && length >= 64) {
            sha256_transform(c, in);
            take = 64;
        } else {
            std::memcpy(c->block + c->buffered, in, take);
            c->buffered += take;
            if (c->buffered == 64) {
                sha256_transform(c, c->block);
                c->buffered = 0;
            }
        }
        in += take;
        length -= take;
    }
}

void sha256_final(uint8_t digest[32], sha256_ctx_t* c) {
    // Taken before padding, because sha256_update adds the padding to bit_count too.
    uint64_t bits = c->bit_count;
    uint8_t pad[72] = {0x80};
    // Brings the message to 56 bytes into a block, leaving 8 for the bit count. With 3 buffered, n
    // is 53; with 60 the count no longer fits, so n is 60 and a second block is filled. The
    // largest case, 56 buffered, needs 64 + 8 bytes, all of pad.
    uint32_t n = c->buffered < 56 ? 56 - c->buffered : 120 - c->buffered;
    for (int i = 0; i < 8; ++i) pad[n + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    sha256_update(c, pad, n + 8);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(c->state[i] >> (24 - 8 * k));
}
