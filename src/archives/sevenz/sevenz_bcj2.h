// The BCJ2 x86 branch decoder of 7-Zip folders. The encoder split x86 code
// into four streams: the main stream with CALL (E8), JMP (E9) and Jcc
// (0F 80..8F) opcodes in place but the 32-bit targets of the converted ones
// removed, a call stream and a jump stream with those absolute targets
// big-endian, and a range-coded stream of one decision bit per candidate
// opcode. This decoder joins them back. It stops wherever an input runs dry
// or the output is full and resumes in the next call with fresh buffers; a
// call never allocates.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"

struct sevenz_bcj2_state_t {
    uint8_t started;
    uint8_t opening[5];    // the range coder's first bytes, gathered across calls
    uint8_t opening_count;
    uint16_t probs[258];   // 0..255 E8 by the byte before it, 256 E9, 257 Jcc
    uint32_t range;
    uint32_t code;
    uint8_t pending;       // a candidate opcode was output, its bit not yet decoded
    uint8_t prev;          // the last byte output, or the one before a pending opcode
    // Targets may straddle two input buffers, so the call and jump streams
    // are staged here.
    uint8_t call[1024];
    uint8_t jump[1024];
    uint64_t call_pos, jump_pos, call_count, jump_count;
    uint8_t held[4];       // target bytes that did not fit in the output
    uint8_t held_count;
    uint64_t out_pos;      // bytes output by all earlier calls
};

// One of the four inputs. exhausted: this stream has delivered its last byte
// with these (the main stream's flag is not needed). used: set by the call.
struct sevenz_bcj2_input_t {
    const uint8_t* data;
    uint64_t size;
    uint8_t exhausted;
    uint64_t used;
};

// Decodes into out (room bytes); *produced receives the bytes output. The
// caller advances each input by its used count. Ok; BadData when the
// range-coder stream or a target stream ended where the format needs bytes;
// Misuse for a missing state, input or count.
[[nodiscard]] PumpStatus sevenz_bcj2_decode(sevenz_bcj2_state_t* s, sevenz_bcj2_input_t* main,
                                            sevenz_bcj2_input_t* call, sevenz_bcj2_input_t* jump,
                                            sevenz_bcj2_input_t* rc, uint8_t* out, uint64_t room, uint64_t* produced);
