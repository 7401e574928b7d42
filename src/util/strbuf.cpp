#include "util/strbuf.h"

#include <cstring>

namespace {

// The capacity that holds `need` bytes: twice the need while it is below
// 16 MiB, then the 32 MiB ceiling.
int grown_capacity(uint64_t length, uint64_t add, uint64_t* out) {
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
    auto* p = static_cast<uint8_t*>(host_malloc(cap, ctx));
    if (!p) return STRBUF_NO_MEMORY;
    if (b->length) std::memcpy(p, b->data, b->length);
    host_free(b->data, ctx);
    b->data = p;
    b->capacity = cap;
    return STRBUF_OK;
}

// Offsets past this are not reported by find (they do not fit its result).
constexpr uint64_t kFindLimit = 0x80000000u;

// The first byte is found with memchr, the rest compared. Patterns are the
// callers' own short literals; memmem is avoided because instrumented builds
// check its whole haystack on every call, which makes a replace of many
// occurrences quadratic there.
const uint8_t* search(const uint8_t* from, uint64_t avail, const void* pattern, uint64_t n) {
    const auto* pat = static_cast<const uint8_t*>(pattern);
    const uint8_t* end = from + avail;
    while (avail >= n) {
        const auto* hit = static_cast<const uint8_t*>(std::memchr(from, pat[0], avail - n + 1));
        if (!hit) return nullptr;
        if (std::memcmp(hit + 1, pat + 1, n - 1) == 0) return hit;
        from = hit + 1;
        avail = static_cast<uint64_t>(end - from);
    }
    return nullptr;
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

int strbuf_append_buf(strbuf_t* b, const strbuf_t* other, host_ctx_t* ctx) {
    if (!other || !other->data) return STRBUF_BAD_ARGS;
    return strbuf_append_bytes(b, other->data, other->length, ctx);
}

int strbuf_length(const strbuf_t* b, uint64_t* out) {
    if (!b || !out) return STRBUF_BAD_ARGS;
    *out = b->length;
    return STRBUF_OK;
}

int strbuf_copy_out_at(const strbuf_t* b, char* dest, uint64_t size, uint64_t offset, uint64_t* count) {
    if (!b || !dest || !count || !size) return STRBUF_BAD_ARGS;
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

int32_t strbuf_find(const strbuf_t* b, const void* pattern, uint64_t n, uint64_t start) {
    if (!b || !b->data || !pattern || !n) return -1;
    if (start >= b->length || n > b->length || start > b->length - n) return -1;
    const uint8_t* hit = search(b->data + start, b->length - start, pattern, n);
    if (!hit) return -1;
    uint64_t at = static_cast<uint64_t>(hit - b->data);
    return at < kFindLimit ? static_cast<int32_t>(at) : -1;
}

// Every occurrence is found in one pass over the original bytes: after a
// replacement the search goes on behind it, over bytes that are still the
// original ones, so the matches are the non-overlapping ones left to right.
// Building the result in one pass (rather than moving the tail once per
// occurrence) keeps a buffer full of matches from costing quadratic time.
int strbuf_replace(const void* pattern, uint64_t n, const void* replacement, uint64_t m, int32_t start,
                   strbuf_t* b, host_ctx_t* ctx) {
    if (!pattern || !b || !ctx || (!replacement && m) || start < 0) return STRBUF_BAD_ARGS;
    if (!n || !b->data) return STRBUF_OK;
    const uint64_t len = b->length;
    const uint64_t from = static_cast<uint64_t>(start);
    if (from >= len || n > len - from) return STRBUF_OK;

    // Count the occurrences that will be replaced. An occurrence whose offset in the result
    // would be 2^31 or more is not found, which ends the work.
    uint64_t count = 0;
    for (uint64_t at = from;;) {
        const uint8_t* hit = search(b->data + at, len - at, pattern, n);
        if (!hit) break;
        uint64_t off = static_cast<uint64_t>(hit - b->data);
        // Offset in the result: each earlier replacement moved it by m - n.
        uint64_t moved = m >= n ? off + count * (m - n) : off - count * (n - m);
        if (moved >= kFindLimit) break;
        ++count;
        at = off + n;
    }
    if (!count) return STRBUF_OK;

    if (m <= n) {
        // Shrinks or keeps the length: compact in place.
        uint64_t r = from, w = from;
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t off = static_cast<uint64_t>(search(b->data + r, len - r, pattern, n) - b->data);
            if (w != r) std::memmove(b->data + w, b->data + r, off - r);
            w += off - r;
            if (m) std::memcpy(b->data + w, replacement, m);
            w += m;
            r = off + n;
        }
        if (w != r) std::memmove(b->data + w, b->data + r, len - r);
        b->length = w + (len - r);
        return STRBUF_OK;
    }

    // Grows: the extra bytes follow the growth rule and its ceiling.
    uint64_t grow = m - n;
    if (count > UINT64_MAX / grow) return STRBUF_OVERFLOW;
    uint64_t extra = count * grow;
    uint64_t cap = b->capacity;
    if (extra > b->capacity - len) {
        if (int rc = grown_capacity(len, extra, &cap)) return rc;
    }
    auto* out = static_cast<uint8_t*>(host_malloc(cap, ctx));
    if (!out) return STRBUF_NO_MEMORY;
    std::memcpy(out, b->data, from);
    uint64_t r = from, w = from;
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t off = static_cast<uint64_t>(search(b->data + r, len - r, pattern, n) - b->data);
        std::memcpy(out + w, b->data + r, off - r);
        w += off - r;
        std::memcpy(out + w, replacement, m);
        w += m;
        r = off + n;
    }
    std::memcpy(out + w, b->data + r, len - r);
    host_free(b->data, ctx);
    b->data = out;
    b->capacity = cap;
    b->length = w + (len - r);
    return STRBUF_OK;
}
