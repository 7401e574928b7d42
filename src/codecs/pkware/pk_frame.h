// What the PKWARE decoders of ZIP's first methods share: shrink (1), reduce
// (2 to 5) and implode (6), in unshrink.h, unreduce.h and explode.h.
//
// One step (`<name>_decode`) takes a PumpSpan and a flag `last` that says the
// span holds the end of the input. None of these streams marks its own end:
// shrink ends where its input does, reduce and implode where the size the
// caller names is made. So a step that needs bits the span lacks takes the
// whole span and answers NeedsInput, unless the input is `last`: then it ends
// (shrink) or the stream was cut (Truncated). A step takes what it needs whole
// before it starts, so any cut of the input decodes alike.
//
// Output goes into the span's room as it is decoded; a string or copy that
// does not fit waits in the decoder for the next call (NeedsOutput). After
// End or a failure every call answers the same again and takes nothing.
#pragma once

#include <cstdint>

#include "codecs/pump_span.h"
#include "codecs/pump_status.h"

// The bit buffer: bits taken least significant first. Bits above `count`
// are zero, so a code looked up at the end of the input sees zeros past it.
struct pk_bits_t {
    uint64_t buf;
    uint32_t count;
};

// The most bits one step of these decoders takes: an implode copy (its flag,
// 7 low distance bits, two codes of 16 bits and 8 more length bits).
enum : uint32_t { PK_STEP_BITS = 48 };

// Takes input bytes while the buffer holds 56 bits or fewer.
inline void pk_bits_fill(pk_bits_t* b, PumpSpan* s) {
    while (b->count <= 56 && s->used < s->avail) {
        b->buf |= uint64_t{s->in[s->used++]} << b->count;
        b->count += 8;
    }
}

// Whether n bits are held, filling from the span first when they are not.
inline bool pk_bits_have(pk_bits_t* b, PumpSpan* s, uint32_t n) {
    if (b->count < n) pk_bits_fill(b, s);
    return b->count >= n;
}

inline uint32_t pk_bits_peek(const pk_bits_t* b, uint32_t n) {
    return static_cast<uint32_t>(b->buf & ((uint64_t{1} << n) - 1));
}

inline void pk_bits_drop(pk_bits_t* b, uint32_t n) {
    b->buf >>= n;
    b->count -= n;
}

inline uint32_t pk_bits_take(pk_bits_t* b, uint32_t n) {
    const uint32_t v = pk_bits_peek(b, n);
    pk_bits_drop(b, n);
    return v;
}

// Reduce and implode end at a size, not with their input: a step whose bits
// are not all there waits for more input, or, when the input is `last`, the
// stream was cut (and stays so, in *done).
inline PumpStatus pk_starved(PumpStatus* done, bool last) {
    return last ? (*done = PumpStatus::Truncated) : PumpStatus::NeedsInput;
}

// The history of reduce and implode: the last Size bytes made. A copy that
// reaches before the first byte of the output reads zeros there.
template <uint32_t Size>
struct PkHistory {
    static_assert((Size & (Size - 1)) == 0, "the history wraps by a mask");
    uint8_t bytes[Size];
    uint32_t pos;    // where the next byte goes
    uint64_t total;  // bytes made so far

    void put(uint8_t b) {
        bytes[pos] = b;
        pos = (pos + 1) & (Size - 1);
        ++total;
    }
    // The byte dist back; a zero for one before the start of the output.
    uint8_t back(uint32_t dist) const { return dist > total ? 0 : bytes[(pos - dist) & (Size - 1)]; }
};

// A copy from the history, started and not yet all made.
struct pk_copy_t {
    uint32_t left;
    uint32_t dist;
};

// Makes what the room takes of a pending copy; true once it is all made.
template <uint32_t Size>
bool pk_copy_out(PkHistory<Size>* h, pk_copy_t* c, PumpSpan* s) {
    while (c->left && s->made < s->room) {
        const uint8_t b = h->back(c->dist);
        h->put(b);
        s->out[s->made++] = b;
        --c->left;
    }
    return c->left == 0;
}
