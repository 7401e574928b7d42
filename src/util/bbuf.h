// A byte buffer in host memory whose every access is range-checked, for
// readers of deeply nested on-disk structures that read many fields at
// random offsets and check once.
//
// It is the owning, random-access sibling of ByteCursor (util/byte_view.h),
// and keeps the same rule: an access outside the buffer does not happen, sets
// a sticky error flag and yields a harmless value (0, nothing copied, or a
// pointer to zeroed scratch memory). A range (offset, n) is valid when the
// buffer is not released, offset + n does not wrap and offset + n <= size.
// Accesses in range keep working after the flag is set, so a reader may do a
// series of reads and test bbuf_error once.
//
// Views give the same checked access to a sub-range, and barray_t is a
// checked array of fixed-size elements.
//
// The Outlook stores use the buffer's create (and create_empty), free, read, write,
// pointer, size and error flag. Nothing in the module calls the rest (recreate,
// resize, detach, move, the typed gets and sets, copy, zero, the comparisons,
// views, barray_t): kept as the buffer's complete interface, held by its tests.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// Bytes of the zeroed scratch area a failing pointer accessor returns; a
// failing request for more answers null instead.
inline constexpr uint64_t BBUF_SCRATCH_SIZE = 64;

struct bbuf_t {
    uint8_t* data;
    uint64_t size;
    uint8_t error;     // sticky
    uint8_t released;  // the data was handed away; the buffer holds nothing
    alignas(8) uint8_t scratch[BBUF_SCRATCH_SIZE];
};

// A window [start, end) on a buffer it does not own.
struct bbuf_view_t {
    bbuf_t* buf;
    uint64_t start;
    uint64_t end;
};

struct barray_t {
    uint8_t* data;
    uint64_t elem_size;
    uint64_t count;
    uint8_t error;  // sticky
};

// Creation and release.
// n bytes, not zeroed; null for a null ctx, n 0 or no memory.
[[nodiscard]] bbuf_t* bbuf_create(uint64_t n, host_ctx_t* ctx);
// No data, size 0, released: a target for bbuf_move.
[[nodiscard]] bbuf_t* bbuf_create_empty(host_ctx_t* ctx);
// Frees old (when given) and answers bbuf_create(n); a null ctx answers null
// and leaves old alone.
[[nodiscard]] bbuf_t* bbuf_recreate(bbuf_t* old, uint64_t n, host_ctx_t* ctx);
void bbuf_free(bbuf_t* b, host_ctx_t* ctx);
// Hands the data block to the caller (who frees it with host_free); the
// buffer becomes released. Null and the error flag when the buffer is in
// error or already released.
[[nodiscard]] uint8_t* bbuf_detach(bbuf_t* b);
// Moves src's block into dst, freeing dst's old block; src becomes released.
// A src in error or released gets the error flag and nothing moves; a dst in
// error is left alone. With max not 0 a larger block is shrunk to max bytes;
// if that fails dst gets the error flag and no data, and src keeps its block.
void bbuf_move(bbuf_t* src, bbuf_t* dst, uint64_t max, host_ctx_t* ctx);
// Resizes the block keeping min(old, n) bytes and clears the released flag;
// n 0 frees the block. Null for null arguments, a buffer already in error, or
// (with the error flag set, the old block kept) without memory.
bbuf_t* bbuf_resize(bbuf_t* b, uint64_t n, host_ctx_t* ctx);

// Access; a failing range sets the error flag.
uint32_t bbuf_get_u8(bbuf_t* b, uint64_t offset);
uint32_t bbuf_get_u32(bbuf_t* b, uint64_t offset);  // little-endian
void bbuf_set_u8(bbuf_t* b, uint64_t offset, uint8_t value);
void bbuf_write(bbuf_t* b, uint64_t offset, const void* src, uint64_t n);
void bbuf_read(bbuf_t* b, uint64_t offset, void* dest, uint64_t n);
// The source range is checked first; the failing side gets the flag.
void bbuf_copy(bbuf_t* src, uint64_t src_offset, bbuf_t* dst, uint64_t dst_offset, uint64_t n);
// The n bytes at offset; n 0 fails. On failure the buffer's zeroed scratch
// area when n fits it, else null.
[[nodiscard]] uint8_t* bbuf_ptr(bbuf_t* b, uint64_t offset, uint64_t n);
void bbuf_zero(bbuf_t* b);
// The size; 0 for null, in error or released.
uint64_t bbuf_size(const bbuf_t* b);
int bbuf_error(const bbuf_t* b);        // 1 for null
int bbuf_is_released(const bbuf_t* b);  // 1 for null

// Compares up to n bytes of s with the buffer's bytes at offset, as signed
// chars: 1 when s's byte is greater, -1 when smaller; 0 when n bytes are
// equal or, after the first byte, either side reaches a zero byte. -1 for
// null arguments, a released buffer or a buffer already in error; running
// past the end of the buffer sets the flag and answers -1.
int bbuf_compare_str(bbuf_t* b, uint64_t offset, const char* s, uint64_t n);
// The same with A to Z folded to a to z on both sides.
int bbuf_compare_str_nocase(bbuf_t* b, uint64_t offset, const char* s, uint64_t n);

// Views. Null (and the buffer's flag) unless start < size and the range is
// valid, or without memory. Freed with bbuf_view_free.
[[nodiscard]] bbuf_view_t* bbuf_view_create(bbuf_t* b, uint64_t start, uint64_t length, host_ctx_t* ctx);
void bbuf_view_free(bbuf_view_t* v, host_ctx_t* ctx);
// The n bytes at start + offset when they end within the view and the
// buffer; otherwise the buffer's flag and its scratch area (null when n does
// not fit it).
[[nodiscard]] uint8_t* bbuf_view_ptr(bbuf_view_t* v, uint64_t offset, uint64_t n);
int bbuf_view_error(const bbuf_view_t* v);
int bbuf_view_is_released(const bbuf_view_t* v);

// Element arrays. count x size bytes, not zeroed; null for a null ctx, a
// product that wraps 64 bits or no memory.
[[nodiscard]] barray_t* barray_create(uint64_t count, uint64_t elem_size, host_ctx_t* ctx);
void barray_free(barray_t* a, host_ctx_t* ctx);
// Null for a null array, no data or an array in error; an index out of range
// sets the flag and answers null.
[[nodiscard]] void* barray_at(barray_t* a, uint64_t index);
// A new array holding the first min(old, new) elements; the old one is freed.
// Null on failure, the old array then kept.
[[nodiscard]] barray_t* barray_resize(barray_t* a, uint64_t new_count, host_ctx_t* ctx);
uint64_t barray_count(const barray_t* a);  // 0 for null or in error
int barray_error(const barray_t* a);       // 1 for null
