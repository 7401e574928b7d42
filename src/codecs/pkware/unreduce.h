// Reduce, ZIP methods 2 to 5 (compression factors 1 to 4): bytes coded
// through follower sets, then an escape-byte scheme of literals and copies
// from a 16 KiB history.
//
// The stream opens with 256 follower sets, for byte values 255 down to 0: a
// 6-bit count, then that many bytes, those likely to follow the value. Each
// byte after them is read as 8 plain bits when the set of the byte before it
// (0 at the start) is empty; else a 1 bit comes before 8 plain bits and a 0
// bit before an index into the set, of 1 bit for a set of 1 or 2 bytes, 2 for
// 3 or 4, 3 up to 8, 4 up to 16, 5 up to 32 and 6 above.
//
// The bytes read make the output: the byte 144 escapes; 144 then 0 is the
// byte 144 itself, 144 then v starts a copy whose length is v's low L(f) bits
// (all of them set: one more byte is added) plus 3, and whose distance is the
// high bits of v above them times 256, plus the next byte, plus 1. L(f) is 7,
// 6, 5, 4 bits for factors 1 to 4. A copy is made whole, also past the size.
//
// The stream has no end of its own: it ends when the size the caller names
// is made (pk_frame.h tells the step).
//
//   unreduce_t* d; unreduce_create(&d, factor, size, ctx);
//   loop: st = unreduce_decode(d, &span, last);
//         NeedsInput: give more; NeedsOutput: take the output;
//         End; Truncated: the input ended first.
//   unreduce_free(d, ctx);
#pragma once

#include <cstdint>

#include "codecs/pkware/pk_frame.h"
#include "host/host_ctx.h"

enum : uint32_t {
    UNREDUCE_HISTORY = 16384,
    UNREDUCE_SET_MAX = 64,  // bytes kept per follower set (a 6-bit count holds 63)
};

struct unreduce_t {
    pk_bits_t in;
    uint64_t size;         // bytes to make
    uint32_t len_bits;     // L(f)
    PumpStatus done;       // End or the failure, once the stream stopped
    // The follower sets and where their reading stands.
    int32_t set_at;        // the value whose set is read; below 0 once all are
    uint32_t set_read;     // its bytes read so far; UINT32_MAX while its count is next
    uint8_t set_len[256];
    uint8_t sets[256 * UNREDUCE_SET_MAX];
    // The escape scheme.
    uint8_t escape;        // 0 plain, 1 after 144, 2 a length byte to add, 3 a distance byte to come
    uint8_t prev;          // the byte read before
    uint32_t v, len;       // the byte after 144, and the copy's length less 3
    pk_copy_t copy;
    PkHistory<UNREDUCE_HISTORY> out;
};

// Makes a decoder of `size` bytes: Ok with it in *out, Misuse without out or
// ctx, Unsupported for a factor outside 1 to 4, NoMemory.
[[nodiscard]] PumpStatus unreduce_create(unreduce_t** out, uint32_t factor, uint64_t size, host_ctx_t* ctx);
void unreduce_free(unreduce_t* d, host_ctx_t* ctx);
// NeedsInput, NeedsOutput, End once `size` bytes are made (a size of 0 ends
// before anything is read), or Truncated when the `last` input ends first,
// in the follower sets or after them.
[[nodiscard]] PumpStatus unreduce_decode(unreduce_t* d, PumpSpan* s, bool last);
