// The frame the LHA-family decoders share (LZH -lh1- to -lh7-, -lzs-, -lz5-,
// ARJ methods 1 to 4, ZOO methods 1 and 2): buffer in, window out.
//
// Input: the caller hands a span of compressed bytes and says whether more
// may follow. A decoder only starts a step (a symbol, a block header) while
// at least LZ_INPUT_MARGIN bytes are left or the input is final, so it never
// stops inside a step; bytes it did not take stay with the caller, who
// moves them to the front and tops the buffer up. Past the end of final input
// the bit readers supply zero bits and count them: a step that consumed any
// of them means the member ended short.
//
// Output: decoders write into their history window. The bytes from
// `flushed` to the window position are new; the decoder stops with
// NeedsOutput when the window is full, and the caller writes those bytes and
// calls lz_output_drained before going on. At End, and after an error, the
// new bytes are still there to be written.
//
// A decoder step answers NeedsInput, NeedsOutput, End or why the stream
// cannot go on: BadTable (a code table that cannot be built or used),
// BadData (a code or distance the stream cannot hold), Truncated (the input
// ended before the stream did) or NoMemory.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "util/window.h"

// The largest step reads a block header: with 510 lengths of at most 25 bits
// each besides the small tables it stays below 1,700 bytes.
enum : uint32_t { LZ_INPUT_MARGIN = 4096 };

struct lz_input_t {
    const uint8_t* next;
    const uint8_t* end;
    uint8_t final;  // nothing follows end
};

struct lz_output_t {
    win_t win;
    uint32_t flushed;   // first window index not yet handed out
    uint64_t produced;  // bytes decoded so far
    uint64_t target;    // stop after this many (UINT64_MAX: the stream ends itself)
    uint32_t match_len; // a match cut by the end of the window, still to copy
    uint32_t match_src;
};

// Bytes ready in the window: [flushed, position).
inline const uint8_t* lz_output_data(const lz_output_t* o) { return o->win.data + o->flushed; }
inline uint32_t lz_output_ready(const lz_output_t* o) { return o->win.position - o->flushed; }
// The caller wrote the ready bytes.
inline void lz_output_drained(lz_output_t* o) {
    if (o->win.position == o->win.size) {
        o->win.position = 0;
        ++o->win.wraps;
    }
    o->flushed = o->win.position;
}

// Allocates a window of `size` bytes filled with `fill`; false without memory.
[[nodiscard]] bool lz_output_create(lz_output_t* o, uint32_t size, uint8_t fill, uint64_t target, host_ctx_t* ctx);
void lz_output_free(lz_output_t* o, host_ctx_t* ctx);

// Copies the pending match into the window, stopping at the window's end or
// at the target; false while some of it is left.
inline bool lz_output_copy_pending(lz_output_t* o) {
    uint8_t* w = o->win.data;
    const uint32_t size = o->win.size;
    uint32_t pos = o->win.position, src = o->match_src, n = o->match_len;
    uint64_t room = o->target - o->produced;
    if (n > room) n = static_cast<uint32_t>(room);
    if (n > size - pos) n = size - pos;
    for (uint32_t i = 0; i < n; ++i) {
        w[pos++] = w[src++];
        if (src == size) src = 0;
    }
    o->win.position = pos;
    o->produced += n;
    o->match_src = src;
    o->match_len = o->produced == o->target ? 0 : o->match_len - n;
    return o->match_len == 0;
}

// Whether a decoder may take one more symbol: false with *stop set when a
// pending match still needs room, the member is complete (`done` also ends
// it), the window ends at `window_end`, or fewer than LZ_INPUT_MARGIN input
// bytes are left before the input's end.
inline bool lz_may_decode(lz_output_t* o, uint32_t window_end, bool done, uint64_t input_left, bool final,
                          PumpStatus* stop) {
    if (o->match_len && !lz_output_copy_pending(o)) *stop = PumpStatus::NeedsOutput;
    else if (o->produced >= o->target || done) *stop = PumpStatus::End;
    else if (o->win.position == window_end) *stop = PumpStatus::NeedsOutput;
    else if (!final && input_left < LZ_INPUT_MARGIN) *stop = PumpStatus::NeedsInput;
    else return true;
    return false;
}

// Starts a match of `len` bytes from window index `src`.
inline void lz_output_match(lz_output_t* o, uint32_t src, uint32_t len) {
    o->match_src = src;
    o->match_len = len;
    lz_output_copy_pending(o);
}
