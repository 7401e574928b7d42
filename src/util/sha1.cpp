#include "util/sha1.h"

#include <cstring>

#include "util/le.h"

namespace {

constexpr uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// One 64-byte block: 80 rounds in four groups of 20, each with its own
// function of b, c, d and its own constant (the square roots of 2, 3, 5 and
// 10, times 2^30).
void transform(uint32_t state[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = rd_u32be(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

void sha1_init(sha1_ctx_t* c) {
    static const uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    c->bit_count = 0;
    c->buffered = 0;
    std::memcpy(c->state, kInit, sizeof kInit);
}

void sha1_update(sha1_ctx_t* c, const void* data, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    c->bit_count += uint64_t(length) << 3;
    // Top up a part-filled block first; whole blocks are hashed where they
    // lie; the tail waits in the block.
    if (c->buffered) {
        const uint32_t take = length < 64 - c->buffered ? length : 64 - c->buffered;
        std::memcpy(c->block + c->buffered, in, take);
        c->buffered += take;
        in += take;
        length -= take;
        if (c->buffered < 64) return;
        transform(c->state, c->block);
        c->buffered = 0;
    }
    for (; length >= 64; in += 64, length -= 64) transform(c->state, in);
    std::memcpy(c->block, in, length);
    c->buffered = length;
}

void sha1_final(uint8_t digest[20], sha1_ctx_t* c) {
    // 0x80, zeros up to 56 bytes into a block, the message's bit count
    // big-endian.
    const uint64_t bits = c->bit_count;
    uint8_t pad[72] = {0x80};
    const uint32_t n = c->buffered < 56 ? 56 - c->buffered : 120 - c->buffered;
    for (int i = 0; i < 8; ++i) pad[n + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    sha1_update(c, pad, n + 8);
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(c->state[i] >> (24 - 8 * k));
}
