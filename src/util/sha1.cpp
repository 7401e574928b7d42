#include "util/sha1.h"

#include <cstring>

#include "util/cpu_x86.h"
#include "util/le.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ULM_SHA1_X86 1
#endif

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

void blocks_portable(uint32_t state[5], const uint8_t* p, size_t blocks) {
    for (; blocks; --blocks, p += 64) transform(state, p);
}

#ifdef ULM_SHA1_X86
// The SHA instructions work on four rounds and four message words at a time.
// A register holds a, b, c, d with a in its top word, and the words of the
// schedule with the earliest on top: bytes reversed across the whole 16
// turns four big-endian words into that order. Only these functions are
// built for the instructions (the target attribute), so the rest of the
// build runs on any x86 processor, and sha1_init calls them only where the
// processor says it has them.
#define ULM_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Words 4k .. 4k+3 of the schedule from the four groups before them:
// w[i] = rotl1(w[i-3] ^ w[i-8] ^ w[i-14] ^ w[i-16]).
ULM_SHA_TARGET inline __m128i schedule(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w16, w12), w8), w4);
}

// Four rounds of function F on the words w. Four rounds leave in e what a
// was four rounds before, turned by 30: sha1nexte adds that (from *before,
// the registers at the start of the last group) to the first word.
template <int F>
ULM_SHA_TARGET inline void rounds(__m128i* abcd, __m128i* before, __m128i w) {
    const __m128i we = _mm_sha1nexte_epu32(*before, w);
    *before = *abcd;
    *abcd = _mm_sha1rnds4_epu32(*abcd, we, F);
}

ULM_SHA_TARGET void blocks_sha(uint32_t state[5], const uint8_t* p, size_t blocks) {
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks; --blocks, p += 64) {
        const __m128i abcd_in = abcd, e_in = e;
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), reverse);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), reverse);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), reverse);
        // The first group takes e from the state; the others from sha1nexte.
        __m128i before = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e, w0), 0);
        rounds<0>(&abcd, &before, w1);
        rounds<0>(&abcd, &before, w2);
        rounds<0>(&abcd, &before, w3);
        // Groups 4 to 19: each new group of words replaces the oldest.
        w0 = schedule(w0, w1, w2, w3), rounds<0>(&abcd, &before, w0);
        w1 = schedule(w1, w2, w3, w0), rounds<1>(&abcd, &before, w1);
        w2 = schedule(w2, w3, w0, w1), rounds<1>(&abcd, &before, w2);
        w3 = schedule(w3, w0, w1, w2), rounds<1>(&abcd, &before, w3);
        w0 = schedule(w0, w1, w2, w3), rounds<1>(&abcd, &before, w0);
        w1 = schedule(w1, w2, w3, w0), rounds<1>(&abcd, &before, w1);
        w2 = schedule(w2, w3, w0, w1), rounds<2>(&abcd, &before, w2);
        w3 = schedule(w3, w0, w1, w2), rounds<2>(&abcd, &before, w3);
        w0 = schedule(w0, w1, w2, w3), rounds<2>(&abcd, &before, w0);
        w1 = schedule(w1, w2, w3, w0), rounds<2>(&abcd, &before, w1);
        w2 = schedule(w2, w3, w0, w1), rounds<2>(&abcd, &before, w2);
        w3 = schedule(w3, w0, w1, w2), rounds<3>(&abcd, &before, w3);
        w0 = schedule(w0, w1, w2, w3), rounds<3>(&abcd, &before, w0);
        w1 = schedule(w1, w2, w3, w0), rounds<3>(&abcd, &before, w1);
        w2 = schedule(w2, w3, w0, w1), rounds<3>(&abcd, &before, w2);
        w3 = schedule(w3, w0, w1, w2), rounds<3>(&abcd, &before, w3);
        // The block's e is the last group's turned a plus the e it began with.
        e = _mm_sha1nexte_epu32(before, e_in);
        abcd = _mm_add_epi32(abcd, abcd_in);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}
#endif

// The block function of a way, or null where there is none.
sha1_blocks_fn blocks_of(Sha1Way way) {
    if (way == Sha1Way::Portable) return blocks_portable;
#ifdef ULM_SHA1_X86
    if (cpu_has_sha()) return blocks_sha;
#endif
    return nullptr;
}

void start(sha1_ctx_t* c, sha1_blocks_fn blocks) {
    static const uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    c->bit_count = 0;
    c->buffered = 0;
    std::memcpy(c->state, kInit, sizeof kInit);
    c->blocks = blocks;
}

}  // namespace

void sha1_init(sha1_ctx_t* c) {
    if (!sha1_init_using(c, Sha1Way::ShaInstructions)) (void)sha1_init_using(c, Sha1Way::Portable);
}

bool sha1_init_using(sha1_ctx_t* c, Sha1Way way) {
    sha1_blocks_fn blocks = blocks_of(way);
    if (!blocks) return false;
    start(c, blocks);
    return true;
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
        c->blocks(c->state, c->block, 1);
        c->buffered = 0;
    }
    if (length >= 64) {
        c->blocks(c->state, in, length / 64);
        in += length & ~63u;
        length &= 63;
    }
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
