#include "util/bbuf.h"

#include <cstring>

namespace {

bool in_range(const bbuf_t* b, uint64_t offset, uint64_t n) {
    if (b->released || (!b->data && b->size)) return false;
    return offset <= b->size && n <= b->size - offset;
}

// Checks the range and sets the flag when it fails.
bool check(bbuf_t* b, uint64_t offset, uint64_t n) {
    if (in_range(b, offset, n)) return true;
    b->error = 1;
    return false;
}

// What a failing pointer accessor answers: zeroed scratch of the buffer's own
// (cleared each time, since the caller may have written through it before),
// or null when the request is larger than the scratch area.
uint8_t* scratch(bbuf_t* b, uint64_t n) {
    if (n > BBUF_SCRATCH_SIZE) return nullptr;
    std::memset(b->scratch, 0, sizeof b->scratch);
    return b->scratch;
}

}  // namespace

bbuf_t* bbuf_create(uint64_t n, host_ctx_t* ctx) {
    if (!ctx || !n) return nullptr;
    auto* b = static_cast<bbuf_t*>(host_calloc(1, sizeof(bbuf_t), ctx));
    if (!b) return nullptr;
    b->data = static_cast<uint8_t*>(host_malloc(n, ctx));
    if (!b->data) {
        host_free(b, ctx);
        return nullptr;
    }
    b->size = n;
    return b;
}

bbuf_t* bbuf_create_empty(host_ctx_t* ctx) {
    if (!ctx) return nullptr;
    auto* b = static_cast<bbuf_t*>(host_calloc(1, sizeof(bbuf_t), ctx));
    if (b) b->released = 1;
    return b;
}

void bbuf_free(bbuf_t* b, host_ctx_t* ctx) {
    if (!b || !ctx) return;
    host_free(b->data, ctx);
    host_free(b, ctx);
}

void bbuf_write(bbuf_t* b, uint64_t offset, const void* src, uint64_t n) {
    if (!b) return;
    if (!src && n) {
        b->error = 1;
        return;
    }
    if (check(b, offset, n) && n) std::memcpy(b->data + offset, src, n);
}

void bbuf_read(bbuf_t* b, uint64_t offset, void* dest, uint64_t n) {
    if (!b) return;
    if (!dest && n) {
        b->error = 1;
        return;
    }
    if (check(b, offset, n) && n) std::memcpy(dest, b->data + offset, n);
}

uint8_t* bbuf_ptr(bbuf_t* b, uint64_t offset, uint64_t n) {
    if (!b) return nullptr;
    if (!n) {
        b->error = 1;
        return scratch(b, n);
    }
    return check(b, offset, n) ? b->data + offset : scratch(b, n);
}

uint64_t bbuf_size(const bbuf_t* b) { return !b || b->error || b->released ? 0 : b->size; }
int bbuf_error(const bbuf_t* b) { return b ? b->error : 1; }
