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
// The Outlook stores hold the nodes and blocks they read in these buffers.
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
    uint8_t released;  // the buffer holds no block (bbuf_create_empty)
    alignas(8) uint8_t scratch[BBUF_SCRATCH_SIZE];
};

// Creation and release.
// n bytes, not zeroed; null for a null ctx, n 0 or no memory.
[[nodiscard]] bbuf_t* bbuf_create(uint64_t n, host_ctx_t* ctx);
// No data, size 0, released: a block of nothing.
[[nodiscard]] bbuf_t* bbuf_create_empty(host_ctx_t* ctx);
void bbuf_free(bbuf_t* b, host_ctx_t* ctx);

// Access; a failing range sets the error flag.
void bbuf_write(bbuf_t* b, uint64_t offset, const void* src, uint64_t n);
void bbuf_read(bbuf_t* b, uint64_t offset, void* dest, uint64_t n);
// The n bytes at offset; n 0 fails. On failure the buffer's zeroed scratch
// area when n fits it, else null.
[[nodiscard]] uint8_t* bbuf_ptr(bbuf_t* b, uint64_t offset, uint64_t n);
// The size; 0 for null, in error or released.
uint64_t bbuf_size(const bbuf_t* b);
int bbuf_error(const bbuf_t* b);  // 1 for null
