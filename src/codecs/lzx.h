// LZX decoder: the LZ77 and Huffman method of cabinet folders, of the
// compressed section of Compiled HTML Help files and of WIM resources. One
// decoder serves all three; the mode chosen at initialisation selects how the
// call-instruction translation is set up and how a block's size is written.
//
// One call decodes one frame: the caller names how many bytes it wants (at
// most the window size, and at most 64 KiB outside WIM mode), points the
// input at one block of compressed bytes and gets the frame in the output
// buffer. The history lives in a win_t the caller owns and attaches, so the
// caller decides how large it is.
//
// Input that runs out is not an error by itself: the bit reader supplies zero
// bits, and damage is caught by the checks that the statuses name: BadTable
// for a bad block type or size or a tree that cannot be built, BadData for
// data past the input, a refused copy or too much output.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"
#include "util/window.h"

enum : uint32_t { LZX_MODE_CAB = 0, LZX_MODE_CHM = 1, LZX_MODE_WIM = 2 };
// The window sizes the position tables can serve: 2^15 to 2^21 bytes.
enum : uint32_t { LZX_MIN_WINDOW_BITS = 15, LZX_MAX_WINDOW_BITS = 21 };

struct lzx_private_t;

struct lzx_state_t {
    const uint8_t* in_start;   // first byte of the current input block
    const uint8_t* in_cursor;  // next unread byte; the decoder advances it
    const uint8_t* in_end;     // one past the last input byte
    uint8_t* out;              // each call's frame: 2^window bits bytes for WIM, at most 64 KiB otherwise
    // Where the last call's bytes are: in out when the call-instruction
    // translation changed them or they wrap round the window's end, else in
    // the window itself (no copy). Valid until the next call.
    const uint8_t* frame;
    uint32_t produced;         // bytes the last call made, at frame
    win_t* window;             // history, attached by the caller
    lzx_private_t* priv;
};

// Allocates the private record and the output buffer. The state itself is the
// caller's (host memory; lzx_free releases it with the rest). Misuse without
// state or host, Unsupported for window bits or a mode out of range,
// NoMemory.
[[nodiscard]] PumpStatus lzx_create(lzx_state_t* s, uint32_t window_bits, uint32_t mode, host_ctx_t* ctx);
// Frees the private record, the output buffer and the state.
void lzx_free(lzx_state_t* s, host_ctx_t* ctx);
// A reset point of the stream: trees, repeated offsets, block and bit state
// start over; translation size, frame counter and window are left alone.
void lzx_reset(lzx_state_t* s);
// Empties the bit buffer: the next input block starts on a fresh buffer.
void lzx_reset_block(lzx_state_t* s);
uint32_t lzx_window_size(const lzx_state_t* s);
// Decodes exactly n bytes into the attached window; frame points at them.
// Ok, or why not (Misuse without an initialised state).
[[nodiscard]] PumpStatus lzx_decode(lzx_state_t* s, uint32_t n);
// 1 when the stream since the last reset asks for no call translation: the
// window then holds the bytes exactly as they were handed out.
int lzx_window_is_output(const lzx_state_t* s);
