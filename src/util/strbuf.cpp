/*
 * Keeps a growing run of bytes in one heap block owned by the strbuf_t. The append functions end
 * in strbuf_append_bytes, which has reserve make room before it copies, and the copy-out functions
 * end in strbuf_copy_out_at, which truncates to the caller's size. Length never exceeds capacity,
 * and the subtraction in reserve depends on that.
 */
#include "util/strbuf.h"

#include <cstring>

namespace {

// The capacity that holds `need` bytes: twice the need while it is below
// 16 MiB, then the 32 MiB ceiling.
int grown_capacity(uint64_t length, uint64_t add, uint64_t* out) {
    // A sum that wraps comes out smaller than length, which is how overflow is caught. A need of
    // 10 MiB gives 20 MiB; one of 16 MiB gives 32 MiB.
    uint64_t need = length + add;
    if (need < length) return STRBUF_OVERFLOW;
    if (need > STRBUF_MAX) return STRBUF_TOO_LARGE;
    *out = need < STRBUF_DOUBLING_END ? need * 2 : STRBUF_MAX;
    return STRBUF_OK;
}

// Makes room for add more bytes; the buffer is unchanged on failure.
int reserve(strbuf_t* b, uint64_t add, host_ctx_t* ctx) {
    if (add <= b->capacity - b->length) return STRBUF_OK;
    uint64_t cap = 0;
    if (int rc = grown_capacity(b->length, add, &cap)) return rc;
    // The new block is obtained before the old one is freed, so a failed allocation loses nothing.
    auto* p = static_cast<uint8_t*>(host_malloc(cap, ctx));
    if (!p) return STRBUF_NO_MEMORY;
    if (b->length) std::memcpy(p, b->data, b->length);
    host_free(b->data, ctx);
    b->data = p;
    b->capacity = cap;
    return STRBUF_OK;
}

}  // namespace

int strbuf_create(strbuf_t** out, uint64_t capacity, host_ctx_t* ctx) {
    if (!out) return STRBUF_BAD_ARGS;
    *out = nullptr;
    if (!ctx) return STRBUF_BAD_ARGS;
    if (!capacity) capacity = STRBUF_DEFAULT_CAPACITY;
    auto* b = static_cast<strbuf_t*>(host_calloc(1, sizeof(strbuf_t), ctx));
    if (!b) return STRBUF_NO_MEMORY;
    b->data = static_cast<uint8_t*>(host_malloc(capacity, ctx));
    if (!b->data) {
        host_free(b, ctx);
        return STRBUF_NO_MEMORY;
    }
    b->capacity = capacity;
    *out = b;
    return STRBUF_OK;
}

int strbuf_clear(strbuf_t* b) {
    if (!b) return STRBUF_BAD_ARGS;
    b->length = 0;
    return STRBUF_OK;
}

void strbuf_free(strbuf_t* b, host_ctx_t* ctx) {
    if (!b || !ctx) return;
    host_free(b->data, ctx);
    host_free(b, ctx);
}

int strbuf_append_bytes(strbuf_t* b, const void* p, uint64_t n, host_ctx_t* ctx) {
    if (!b || !ctx || (!p && n)) return STRBUF_BAD_ARGS;
    if (!n) return STRBUF_OK;
    // reserve may free the old block, so p must not point into the buffer's own data.
    if (int rc = reserve(b, n, ctx)) return rc;
    std::memcpy(b->data + b->length, p, n);
    b->length += n;
    return STRBUF_OK;
}

int strbuf_append_str(strbuf_t* b, const char* s, host_ctx_t* ctx) {
    if (!s) return STRBUF_BAD_ARGS;
    return strbuf_append_bytes(b, s, std::strlen(s), ctx);
}

int strbuf_append_char(strbuf_t* b, uint8_t c, host_ctx_t* ctx) {
    return strbuf_append_bytes(b, &c, 1, ctx);
}

int strbuf_copy_out_at(const strbuf_t* b, char* dest, uint64_t size, uint64_t offset, uint64_t* count) {
    if (!b || !dest || !count || !size) return STRBUF_BAD_ARGS;
    // An offset past the end gives zero bytes instead of wrapping. With length 10, offset 8 and
    // size 2, n starts as 2 and is cut to 1 to leave room for the zero.
    uint64_t n = offset < b->length ? b->length - offset : 0;
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(dest, b->data + offset, n);
    dest[n] = 0;
    *count = n;
    return STRBUF_OK;
}

int strbuf_copy_out(const strbuf_t* b, char* dest, uint64_t size, uint64_t* count) {
    return strbuf_copy_out_at(b, dest, size, 0, count);
}
