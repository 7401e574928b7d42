#include "util/blake2s.h"

#include <cstring>

#include "util/le.h"

namespace {

// SHA-256's initial values (RFC 7693 section 2.6).
constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// The message word schedule of the ten rounds (section 2.7).
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr uint32_t rotr(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }

inline void mix(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
}

// The compression function F over one 64-byte block; t counts the bytes
// hashed with this block, last marks the final block, last_node the last
// node of a tree level.
void compress_block(uint32_t h[8], const uint8_t* block, uint64_t t, bool last, bool last_node) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = rd_u32le(block + 4 * i);
    uint32_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= static_cast<uint32_t>(t);
    v[13] ^= static_cast<uint32_t>(t >> 32);
    if (last) v[14] = ~v[14];
    if (last && last_node) v[15] = ~v[15];
#pragma GCC unroll 10
    for (const auto& s : kSigma) {
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

// count blocks, `stride` bytes apart, into a context that holds back only
// whole blocks (a BLAKE2sp leaf between stripes): the one held back goes
// first, the last of these is held back in its place.
void absorb_blocks(blake2s_ctx_t* c, const uint8_t* p, size_t count, size_t stride) {
    if (count == 0) return;
    if (c->buffered) {
        c->t += c->buffered;
        compress_block(c->h, c->block, c->t, false, false);
    }
    for (size_t i = 0; i + 1 < count; ++i, p += stride) {
        c->t += BLAKE2S_BLOCK;
        compress_block(c->h, p, c->t, false, false);
    }
    std::memcpy(c->block, p, BLAKE2S_BLOCK);
    c->buffered = BLAKE2S_BLOCK;
}

// The tree shape of BLAKE2sp: 8 leaves under one root, 32-byte digests
// throughout.
constexpr uint8_t kSpFanout = BLAKE2SP_LANES;
constexpr uint8_t kSpDepth = 2;
constexpr uint8_t kSpRootDepth = 1;

}  // namespace

void blake2s_init_params(blake2s_ctx_t* c, const blake2s_params_t& p, bool last_node) {
    // The parameter block's first four words: digest length, key length (0),
    // fanout and depth; leaf length (0); node offset; node depth and inner
    // length. Salt and personalisation stay 0.
    const uint32_t words[4] = {
        uint32_t(p.digest_length) | uint32_t(p.fanout) << 16 | uint32_t(p.depth) << 24,
        0,
        p.node_offset,
        uint32_t(p.node_depth) << 16 | uint32_t(p.inner_length) << 24,
    };
    for (int i = 0; i < 8; ++i) c->h[i] = kIv[i] ^ (i < 4 ? words[i] : 0);
    c->t = 0;
    c->buffered = 0;
    c->digest_length = p.digest_length;
    c->last_node = last_node;
}

void blake2s_update(blake2s_ctx_t* c, const uint8_t* data, size_t length) {
    if (length == 0) return;
    const size_t room = BLAKE2S_BLOCK - c->buffered;
    if (length > room) {
        std::memcpy(c->block + c->buffered, data, room);
        data += room;
        length -= room;
        c->t += BLAKE2S_BLOCK;
        compress_block(c->h, c->block, c->t, false, false);
        c->buffered = 0;
        for (; length > BLAKE2S_BLOCK; data += BLAKE2S_BLOCK, length -= BLAKE2S_BLOCK) {
            c->t += BLAKE2S_BLOCK;
            compress_block(c->h, data, c->t, false, false);
        }
    }
    std::memcpy(c->block + c->buffered, data, length);
    c->buffered += static_cast<uint32_t>(length);
}

void blake2s_final(blake2s_ctx_t* c, uint8_t* digest) {
    c->t += c->buffered;
    std::memset(c->block + c->buffered, 0, BLAKE2S_BLOCK - c->buffered);
    compress_block(c->h, c->block, c->t, true, c->last_node);
    for (uint32_t i = 0; i < c->digest_length; ++i) digest[i] = static_cast<uint8_t>(c->h[i / 4] >> (8 * (i % 4)));
}

void blake2sp_init(blake2sp_ctx_t* c) {
    for (uint32_t i = 0; i < BLAKE2SP_LANES; ++i) {
        const blake2s_params_t p{BLAKE2S_DIGEST, kSpFanout, kSpDepth, i, 0, BLAKE2S_DIGEST};
        blake2s_init_params(&c->lane[i], p, i == BLAKE2SP_LANES - 1);
    }
    c->buffered = 0;
}

void blake2sp_update(blake2sp_ctx_t* c, const uint8_t* data, size_t length) {
    if (c->buffered) {
        const size_t take = length < BLAKE2SP_STRIPE - c->buffered ? length : BLAKE2SP_STRIPE - c->buffered;
        std::memcpy(c->stripe + c->buffered, data, take);
        c->buffered += static_cast<uint32_t>(take);
        data += take;
        length -= take;
        if (c->buffered < BLAKE2SP_STRIPE) return;
        for (uint32_t i = 0; i < BLAKE2SP_LANES; ++i)
            absorb_blocks(&c->lane[i], c->stripe + i * BLAKE2S_BLOCK, 1, BLAKE2SP_STRIPE);
        c->buffered = 0;
    }
    // Whole stripes straight from the input, a leaf at a time.
    const size_t stripes = length / BLAKE2SP_STRIPE;
    for (uint32_t i = 0; i < BLAKE2SP_LANES; ++i)
        absorb_blocks(&c->lane[i], data + i * BLAKE2S_BLOCK, stripes, BLAKE2SP_STRIPE);
    data += stripes * BLAKE2SP_STRIPE;
    length -= stripes * BLAKE2SP_STRIPE;
    std::memcpy(c->stripe, data, length);
    c->buffered = static_cast<uint32_t>(length);
}

void blake2sp_final(blake2sp_ctx_t* c, uint8_t digest[BLAKE2S_DIGEST]) {
    uint8_t leaves[BLAKE2SP_LANES * BLAKE2S_DIGEST];
    for (uint32_t i = 0; i < BLAKE2SP_LANES; ++i) {
        const uint32_t at = i * BLAKE2S_BLOCK;
        if (c->buffered > at) {
            const uint32_t n = c->buffered - at < BLAKE2S_BLOCK ? c->buffered - at : BLAKE2S_BLOCK;
            blake2s_update(&c->lane[i], c->stripe + at, n);
        }
        blake2s_final(&c->lane[i], leaves + i * BLAKE2S_DIGEST);
    }
    blake2s_ctx_t root;
    const blake2s_params_t p{BLAKE2S_DIGEST, kSpFanout, kSpDepth, 0, kSpRootDepth, BLAKE2S_DIGEST};
    blake2s_init_params(&root, p, true);
    blake2s_update(&root, leaves, sizeof leaves);
    blake2s_final(&root, digest);
}
