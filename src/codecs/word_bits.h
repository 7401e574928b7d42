// The bit streams of LZX and XPRESS: 16-bit little-endian words, each read
// from its most significant bit, held at the top of a 64-bit buffer.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/le.h"

// The four 16-bit little-endian words at p, the first word in the top bits.
inline uint64_t word_bits_load(const uint8_t* p) {
#if defined(__SSE2__)
    // One shuffle puts the four words in reading order.
    const __m128i x = _mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), 0x1B);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(x));
#else
    const uint64_t y = __builtin_bswap64(rd_u64le(p));  // bytes b0 b1 b2 ... from the top
    return (y >> 8 & 0x00FF00FF00FF00FFull) | (y & 0x00FF00FF00FF00FFull) << 8;
#endif
}

// Tops a buffer holding `bits` (at most 48) up with every whole word that
// fits below them, from one 8-byte load at p (8 bytes must be there): 49 to
// 64 bits are held after it, as after one word at a time.
inline void word_bits_refill(const uint8_t*& p, uint64_t& buf, uint32_t& bits) {
    const uint64_t y = word_bits_load(p);
    const uint32_t add = (64 - bits) & ~15u;  // 16 to 64 bits
    const uint32_t low = 64 - bits - add;     // below the last word taken: 0 to 15
    buf |= (y >> bits) >> low << low;
    p += add >> 3;
    bits += add;
}

// The same for a buffer holding up to 63 bits, so that it may be called
// whatever is held: takes the whole words that keep it below 64 bits (none
// from 48 up), so that 48 to 63 bits are held after it.
inline void word_bits_refill_63(const uint8_t*& p, uint64_t& buf, uint32_t& bits) {
    const uint64_t y = word_bits_load(p);
    const uint32_t add = (63 - bits) & ~15u;  // 0 to 48 bits
    const uint32_t low = 64 - bits - add;     // 1 to 16
    buf |= (y >> bits) >> low << low;
    p += add >> 3;
    bits += add;
}
