// The circular history window of the LZ-style decoders: new bytes are
// appended at the write position and matches copy earlier bytes at a
// distance. The window also counts every byte appended through win_put, so a
// reader can ask whether a range of the decoded stream (by absolute offset)
// is still held, and where in the ring it starts, to write it out through the
// one writer (core/output.h).
//
// The oldest byte is at position, the newest at position - 1 (mod size).
// Results: 0 ok, -1 bad arguments, -2 a distance, length or range the ring
// cannot hold, -3 no memory for the ring (win_init and win_reset).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct win_t {
    uint32_t size;      // bytes of the ring
    uint32_t position;  // next write index, 0 <= position < size
    uint16_t wraps;     // times the position returned to 0
    uint8_t* data;      // size bytes of host memory
    uint64_t total;     // bytes appended by win_put since the last reset
};

enum : int { WIN_OK = 0, WIN_BAD_ARGS = -1, WIN_RANGE = -2, WIN_NO_MEMORY = -3 };

// Allocates size zeroed bytes; position, wraps and total start at 0.
[[nodiscard]] int win_init(win_t* w, uint32_t size, host_ctx_t* ctx);
// Frees the data; size, data and total become 0 (position and wraps stay).
int win_free(win_t* w, host_ctx_t* ctx);
// Resizes (zeroing the new data) when the size differs; position, wraps and
// total become 0 in any case. On failure the old data stays.
[[nodiscard]] int win_reset(win_t* w, uint32_t size, host_ctx_t* ctx);

[[nodiscard]] int win_put(win_t* w, const uint8_t* bytes, uint32_t n);
// Appends length bytes copied from distance bytes behind the position; a
// length above the distance repeats the pattern. Total is not changed.
[[nodiscard]] int win_copy_match(win_t* w, uint32_t distance, uint32_t length);
// Copies the n bytes that start distance bytes behind the position (callers
// pass distance = n: the newest n bytes) into dest.
[[nodiscard]] int win_copy_recent(const win_t* w, uint8_t* dest, uint32_t distance, uint32_t n);

// The ring index that holds (or held) the stream byte at offset.
uint32_t win_offset_of(const win_t* w, uint64_t offset);
// 1 when the stream bytes [offset, offset + length) are still in the ring.
int win_range_ok(const win_t* w, uint64_t offset, uint32_t length);
// Appends (win_put) length bytes of src's ring from index start to dst.
[[nodiscard]] int win_copy_to(const win_t* src, uint32_t start, uint32_t length, win_t* dst);
