#include "util/bbuf.h"

#include <cstring>

#include "util/le.h"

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

int fold(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

int compare(bbuf_t* b, uint64_t offset, const char* s, uint64_t n, bool nocase) {
    if (!b || !s || b->released || b->error) return -1;
    for (uint64_t i = 0; i < n; ++i) {
        if (offset >= b->size || i >= b->size - offset || !b->data) {
            b->error = 1;
            return -1;
        }
        int sc = static_cast<int8_t>(s[i]);
        int bc = static_cast<int8_t>(b->data[offset + i]);
        // Past the first byte a zero on either side ends the comparison (the
        // string's own terminator is never read past).
        if (i > 0 && (sc == 0 || bc == 0)) return 0;
        if (nocase) {
            sc = fold(sc);
            bc = fold(bc);
        }
        if (sc > bc) return 1;
        if (sc < bc) return -1;
        if (sc == 0) return 0;
    }
    return 0;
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

bbuf_t* bbuf_recreate(bbuf_t* old, uint64_t n, host_ctx_t* ctx) {
    if (!ctx) return nullptr;
    bbuf_free(old, ctx);
    return bbuf_create(n, ctx);
}

void bbuf_free(bbuf_t* b, host_ctx_t* ctx) {
    if (!b || !ctx) return;
    host_free(b->data, ctx);
    host_free(b, ctx);
}

uint8_t* bbuf_detach(bbuf_t* b) {
    if (!b) return nullptr;
    if (b->error || b->released) {
        b->error = 1;
        return nullptr;
    }
    uint8_t* p = b->data;
    b->data = nullptr;
    b->size = 0;
    b->released = 1;
    return p;
}

void bbuf_move(bbuf_t* src, bbuf_t* dst, uint64_t max, host_ctx_t* ctx) {
    if (!src || !dst || !ctx || src == dst) return;
    if (src->error || src->released) {
        src->error = 1;
        return;
    }
    if (dst->error) return;
    uint8_t* data = src->data;
    uint64_t size = src->size;
    if (max && size > max) {
        auto* shrunk = static_cast<uint8_t*>(host_realloc(data, max, size, ctx));
        if (!shrunk) {
            host_free(dst->data, ctx);
            dst->data = nullptr;
            dst->size = 0;
            dst->error = 1;
            return;
        }
        data = shrunk;
        size = max;
    }
    host_free(dst->data, ctx);
    dst->data = data;
    dst->size = size;
    dst->released = 0;
    src->data = nullptr;
    src->size = 0;
    src->released = 1;
}

bbuf_t* bbuf_resize(bbuf_t* b, uint64_t n, host_ctx_t* ctx) {
    if (!b || !ctx || b->error) return nullptr;
    if (!n) {
        // host_realloc frees for size 0 and answers null, which must not be
        // taken for a failure that kept the block.
        host_free(b->data, ctx);
        b->data = nullptr;
    } else {
        auto* p = static_cast<uint8_t*>(host_realloc(b->data, n, b->data ? b->size : 0, ctx));
        if (!p) {
            b->error = 1;
            return nullptr;
        }
        b->data = p;
    }
    b->size = n;
    b->released = 0;
    return b;
}

uint32_t bbuf_get_u8(bbuf_t* b, uint64_t offset) {
    if (!b || !check(b, offset, 1)) return 0;
    return b->data[offset];
}

uint32_t bbuf_get_u32(bbuf_t* b, uint64_t offset) {
    if (!b || !check(b, offset, 4)) return 0;
    return rd_u32le(b->data + offset);
}

void bbuf_set_u8(bbuf_t* b, uint64_t offset, uint8_t value) {
    if (b && check(b, offset, 1)) b->data[offset] = value;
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

void bbuf_copy(bbuf_t* src, uint64_t src_offset, bbuf_t* dst, uint64_t dst_offset, uint64_t n) {
    if (!src || !dst) return;
    if (!check(src, src_offset, n) || !check(dst, dst_offset, n) || !n) return;
    std::memmove(dst->data + dst_offset, src->data + src_offset, n);
}

uint8_t* bbuf_ptr(bbuf_t* b, uint64_t offset, uint64_t n) {
    if (!b) return nullptr;
    if (!n) {
        b->error = 1;
        return scratch(b, n);
    }
    return check(b, offset, n) ? b->data + offset : scratch(b, n);
}

void bbuf_zero(bbuf_t* b) {
    if (!b) return;
    if (b->released) {
        b->error = 1;
        return;
    }
    if (b->data && b->size) std::memset(b->data, 0, b->size);
}

uint64_t bbuf_size(const bbuf_t* b) { return !b || b->error || b->released ? 0 : b->size; }
int bbuf_error(const bbuf_t* b) { return b ? b->error : 1; }
int bbuf_is_released(const bbuf_t* b) { return b ? b->released : 1; }

int bbuf_compare_str(bbuf_t* b, uint64_t offset, const char* s, uint64_t n) {
    return compare(b, offset, s, n, false);
}

int bbuf_compare_str_nocase(bbuf_t* b, uint64_t offset, const char* s, uint64_t n) {
    return compare(b, offset, s, n, true);
}

bbuf_view_t* bbuf_view_create(bbuf_t* b, uint64_t start, uint64_t length, host_ctx_t* ctx) {
    if (!b) return nullptr;
    if (!ctx || start >= b->size || !check(b, start, length)) {
        b->error = 1;
        return nullptr;
    }
    auto* v = static_cast<bbuf_view_t*>(host_calloc(1, sizeof(bbuf_view_t), ctx));
    if (!v) {
        b->error = 1;
        return nullptr;
    }
    v->buf = b;
    v->start = start;
    v->end = start + length;
    return v;
}

void bbuf_view_free(bbuf_view_t* v, host_ctx_t* ctx) {
    if (v && ctx) host_free(v, ctx);
}

uint8_t* bbuf_view_ptr(bbuf_view_t* v, uint64_t offset, uint64_t n) {
    if (!v || !v->buf) return nullptr;
    bbuf_t* b = v->buf;
    uint64_t span = v->end - v->start;
    // The buffer may have been resized since the view was made, so the range
    // is checked against the buffer as well as the view.
    if (offset > span || n > span - offset || !check(b, v->start + offset, n)) {
        b->error = 1;
        return scratch(b, n);
    }
    return b->data + v->start + offset;
}

int bbuf_view_error(const bbuf_view_t* v) { return v ? bbuf_error(v->buf) : 1; }
int bbuf_view_is_released(const bbuf_view_t* v) { return v ? bbuf_is_released(v->buf) : 1; }

barray_t* barray_create(uint64_t count, uint64_t elem_size, host_ctx_t* ctx) {
    if (!ctx) return nullptr;
    if (elem_size && count > UINT64_MAX / elem_size) return nullptr;
    auto* a = static_cast<barray_t*>(host_calloc(1, sizeof(barray_t), ctx));
    if (!a) return nullptr;
    uint64_t bytes = count * elem_size;
    if (bytes) {
        a->data = static_cast<uint8_t*>(host_malloc(bytes, ctx));
        if (!a->data) {
            host_free(a, ctx);
            return nullptr;
        }
    }
    a->elem_size = elem_size;
    a->count = count;
    return a;
}

void barray_free(barray_t* a, host_ctx_t* ctx) {
    if (!a || !ctx) return;
    host_free(a->data, ctx);
    host_free(a, ctx);
}

void* barray_at(barray_t* a, uint64_t index) {
    if (!a || !a->data || a->error) return nullptr;
    if (index >= a->count) {
        a->error = 1;
        return nullptr;
    }
    return a->data + index * a->elem_size;
}

barray_t* barray_resize(barray_t* a, uint64_t new_count, host_ctx_t* ctx) {
    if (!a || !ctx) return nullptr;
    barray_t* n = barray_create(new_count, a->elem_size, ctx);
    if (!n) return nullptr;
    uint64_t keep = (new_count < a->count ? new_count : a->count) * a->elem_size;
    if (keep && a->data) std::memcpy(n->data, a->data, keep);
    barray_free(a, ctx);
    return n;
}

uint64_t barray_count(const barray_t* a) { return !a || a->error ? 0 : a->count; }
int barray_error(const barray_t* a) { return a ? a->error : 1; }
