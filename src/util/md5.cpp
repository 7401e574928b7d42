/*
 * Computes MD5 digests over data that arrives in pieces. After md5_init, md5_update collects bytes
 * in the context's buffer and runs md5_transform on each full 64-byte block, and md5_final pads
 * the rest and writes the digest. The count is the message length in bits, low word first, and
 * also tells how many bytes wait in the buffer, so the two must change together.
 */
#include "util/md5.h"

#include <cstring>

#include "util/le.h"

namespace {

// s must stay within 1 to 31, because a shift by 32 is undefined; the table below uses 4 to 23.
constexpr uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Per-step shifts of the four rounds.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

}  // namespace

void md5_init(md5_ctx_t* c) {
    c->state[0] = 0x67452301;
    c->state[1] = 0xefcdab89;
    c->state[2] = 0x98badcfe;
    c->state[3] = 0x10325476;
    c->count[0] = c->count[1] = 0;
}

void md5_transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = rd_u32le(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // g is the message word the step uses. Round one takes them in order, and the others
        // stride by 5, 3 and 7 modulo 16: step 16 takes word 1 and step 17 word 6.
        switch (i >> 4) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        // a and b still hold their old values here, and f was computed before c and d moved.
        b = b + rotl(a + f + kSine[i] + x[g], kShift[i >> 4][i & 3]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_update(md5_ctx_t* c, const void* data, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    uint32_t have = (c->count[0] >> 3) & 63;
    // The shift drops the top three bits of length, which the high word gets back below:
    // 0x20000000 bytes add 0 here and 1 there. A sum smaller than its addend means the low word
    // wrapped.
    uint32_t bits = length << 3;
    c->count[0] += bits;
    if (c->count[0] < bits) ++c->count[1];
    c->count[1] += length >> 29;
    uint32_t i = 0;
    if (have + length >= 64) {
        // With 60 bytes waiting and 10 arriving, 4 complete the block and the last 6 start the
        // buffer again.
        i = 64 - have;
        std::memcpy(c->buffer + have, in, i);
        md5_transform(c->state, c->buffer);
        for (; i + 63 < length; i += 64) md5_transform(c->state, in + i);
        have = 0;
    }
    if (length > i) std::memcpy(c->buffer + have, in + i, length - i);
}

void md5_final(uint8_t digest[16], md5_ctx_t* c) {
    // Work on a copy so the caller's context stays as it was.
    md5_ctx_t t = *c;
    // The length is saved first, since the padding calls advance t's count too.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<uint8_t>(t.count[0] >> (8 * i));
        bits[4 + i] = static_cast<uint8_t>(t.count[1] >> (8 * i));
    }
    static const uint8_t kPad[64] = {0x80};
    uint32_t have = (t.count[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. 55 waiting bytes need 1
    // byte of padding; 56 need 64, the whole of kPad.
    md5_update(&t, kPad, have < 56 ? 56 - have : 120 - have);
    md5_update(&t, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(t.state[i] >> (8 * k));
}
