// The bit reader of the LHA-family decoders: bits taken most significant
// first from a byte span, with zero bytes supplied (and counted) past the end
// of final input. The state lives in the decoder between calls; the hot loops
// copy it into locals.
#pragma once

#include <cstdint>

#include "codecs/lzh/lz_frame.h"

struct lzh_bits_t {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    uint64_t buf = 0;   // valid bits at the top
    uint32_t bits = 0;
    uint32_t over = 0;  // zero bytes supplied past the end

    void attach(const lz_input_t* in) {
        p = in->next;
        end = in->end;
    }
    void detach(lz_input_t* in) const { in->next = p; }
    uint64_t left() const { return static_cast<uint64_t>(end - p); }

    // At least 57 bits held afterwards.
    void refill() {
        while (bits <= 56) {
            uint64_t b = 0;
            if (p < end)
                b = *p++;
            else
                ++over;
            buf |= b << (56 - bits);
            bits += 8;
        }
    }
    // The next 16 bits (refilled beforehand by the caller).
    uint32_t top16() const { return static_cast<uint32_t>(buf >> 48); }
    void drop(uint32_t n) {
        buf <<= n;
        bits -= n;
    }
    // True once a bit past the end of the input was consumed.
    bool overrun() const { return over * 8 > bits; }
};

// The next n bits (up to 32) without taking them.
inline uint32_t lzh_bits_peek(lzh_bits_t& in, uint32_t n) {
    if (n == 0) return 0;
    if (in.bits < n) in.refill();
    return static_cast<uint32_t>(in.buf >> (64 - n));
}

// The next n bits (up to 32), taken.
inline uint32_t lzh_bits_get(lzh_bits_t& in, uint32_t n) {
    const uint32_t v = lzh_bits_peek(in, n);
    if (n) in.drop(n);
    return v;
}
