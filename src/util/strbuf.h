// A growable byte string in host memory: appending and copying out.
//
// The buffer doubles as it grows but never beyond 32 MiB, so hostile input
// cannot make it grow without bound. Its bytes are not zero-terminated.
//
// Results: 0 ok (also when there is nothing to do), 1 bad arguments, 2 no
// memory, 3 the buffer would exceed STRBUF_MAX bytes, 4 size overflow. A call
// that fails with 2, 3 or 4 leaves the buffer as it was.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

enum : int {
    STRBUF_OK = 0,
    STRBUF_BAD_ARGS = 1,
    STRBUF_NO_MEMORY = 2,
    STRBUF_TOO_LARGE = 3,
    STRBUF_OVERFLOW = 4,
};

// The ceiling of growth, and the size from which growth jumps straight to it.
inline constexpr uint64_t STRBUF_MAX = 0x2000000;
inline constexpr uint64_t STRBUF_DOUBLING_END = 0x1000000;
inline constexpr uint64_t STRBUF_DEFAULT_CAPACITY = 0x10000;

struct strbuf_t {
    uint8_t* data;      // capacity bytes, the first length in use
    uint64_t capacity;
    uint64_t length;
};

// Capacity 0 takes STRBUF_DEFAULT_CAPACITY. On failure *out is null and
// nothing stays allocated.
[[nodiscard]] int strbuf_create(strbuf_t** out, uint64_t capacity, host_ctx_t* ctx);
// Length 0; capacity and data are kept.
int strbuf_clear(strbuf_t* b);
void strbuf_free(strbuf_t* b, host_ctx_t* ctx);

// Appends the string without its terminator.
[[nodiscard]] int strbuf_append_str(strbuf_t* b, const char* s, host_ctx_t* ctx);
[[nodiscard]] int strbuf_append_char(strbuf_t* b, uint8_t c, host_ctx_t* ctx);
// Appends n raw bytes.
[[nodiscard]] int strbuf_append_bytes(strbuf_t* b, const void* p, uint64_t n, host_ctx_t* ctx);

// Copies min(size - 1, length) bytes and a zero terminator; 1 for size 0.
int strbuf_copy_out(const strbuf_t* b, char* dest, uint64_t size, uint64_t* count);
// The same for the bytes from offset on (none when offset >= length).
int strbuf_copy_out_at(const strbuf_t* b, char* dest, uint64_t size, uint64_t offset, uint64_t* count);

