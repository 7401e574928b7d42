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
// Input that runs out is not a reason to stop: the bit reader supplies zero
// bits, and a frame that took any of them answers BadData once it is made
// (its bits ran past its input: a tree or block cut off, or a damaged stream
// read out of step). Other damage is caught by the checks that the statuses
// name: BadTable for a bad block type or size or a tree that cannot be built,
// BadData for raw bytes past the input, a match before the stream's start or
// beyond the window, or a frame that does not end where it was asked to.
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
    // Next unread byte; the decoder advances it. After a call it is one past
    // the last 16-bit word the frame's bits took (or the last byte of an
    // uncompressed block), so a caller whose frames fill their input exactly
    // can tell a frame that ends before it.
    const uint8_t* in_cursor;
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

// Allocates the state, its private record and its output buffer, and answers
// the state through *out (null whenever it fails). Misuse without out or
// host, Unsupported for window bits or a mode out of range, NoMemory (nothing
// stays allocated).
[[nodiscard]] PumpStatus lzx_create(lzx_state_t** out, uint32_t window_bits, uint32_t mode, host_ctx_t* ctx);
// Frees everything lzx_create allocated; harmless on null.
void lzx_free(lzx_state_t* s, host_ctx_t* ctx);
// A reset point of the stream: trees, repeated offsets, block and bit state
// start over; translation size, frame counter and window are left alone.
void lzx_reset(lzx_state_t* s);
// Empties the bit buffer: the next input block starts on a fresh buffer.
void lzx_reset_block(lzx_state_t* s);
uint32_t lzx_window_size(const lzx_state_t* s);
// Decodes exactly n bytes into the attached window; frame points at them.
// Ok, or why not (Misuse without an initialised state). The bits of a frame
// end on a 16-bit boundary; the bit buffer is empty after every call.
[[nodiscard]] PumpStatus lzx_decode(lzx_state_t* s, uint32_t n);
// 1 when the stream has no block left open: the last block ended with the
// last frame, as it must at the end of a stream (a WIM chunk).
int lzx_blocks_closed(const lzx_state_t* s);
// 1 when the stream since the last reset asks for no call translation: the
// window then holds the bytes exactly as they were handed out.
int lzx_window_is_output(const lzx_state_t* s);
