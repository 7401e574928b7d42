// Shrink, ZIP method 1: LZW with codes of 9 to 13 bits, least significant
// bit first. Codes 0 to 255 are bytes; 256 escapes: the code after it (of the
// same width) is 1 to widen codes by a bit, or 2 for a partial clear, which
// frees every code that no other code extends; codes from 257 on are made,
// each the previous string plus the first byte of the next, in the lowest
// free code. A code not yet made stands for the previous string plus its own
// first byte.
//
// The stream has no end code: it ends where its input does, on the last
// whole code (pk_frame.h tells the step). The caller compares what was made
// with the size it expects.
//
//   unshrink_t* d = unshrink_create(ctx);
//   loop: st = unshrink_decode(d, &span, last);
//         NeedsInput: give more; NeedsOutput: take the output;
//         End: the input ended; BadData.
//   unshrink_free(d, ctx);
#pragma once

#include <cstdint>

#include "codecs/pkware/pk_frame.h"
#include "host/host_ctx.h"

enum : uint32_t { UNSHRINK_CODES = 8192 };
enum : uint16_t { UNSHRINK_FREE = 0xFFFF };

struct unshrink_t {
    pk_bits_t in;
    uint32_t width;       // bits of the next code: 9 to 13
    uint32_t first_free;  // the code the next string takes; UNSHRINK_CODES when none is free
    uint32_t prev;        // the previous code
    uint8_t prev_first;   // the first byte of its string
    uint8_t stage;
    PumpStatus done;      // End or the failure, once the stream stopped
    uint32_t sp;          // stack[sp..UNSHRINK_CODES) is a string still to go out
    uint16_t parent[UNSHRINK_CODES];  // a made code's prefix; UNSHRINK_FREE for a free one
    uint8_t value[UNSHRINK_CODES];    // its last byte
    uint8_t stack[UNSHRINK_CODES];
};

// Null without memory.
[[nodiscard]] unshrink_t* unshrink_create(host_ctx_t* ctx);
void unshrink_free(unshrink_t* d, host_ctx_t* ctx);
// NeedsInput, NeedsOutput, End when the input is `last` and holds no whole
// code more, or BadData: a first code above 255, codes widened past 13 bits,
// or a string that leads to a freed code or is longer than the table.
[[nodiscard]] PumpStatus unshrink_decode(unshrink_t* d, PumpSpan* s, bool last);
