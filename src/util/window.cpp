/*
 * Appends decoded bytes to a ring, replays earlier ones at a distance and tells where a stream
 * offset lies in it. win_init or win_reset must supply the storage first; win_put and
 * win_copy_match then advance position and count wraps, while the other copy and query functions
 * leave their source unchanged. Only win_put adds to total, so win_offset_of and win_range_ok fit
 * a ring filled through win_put alone since its last reset.
 */
#include "util/window.h"

#include <cstring>

int win_init(win_t* w, uint32_t size, host_ctx_t* ctx) {
    if (!w || !ctx || size == 0) return WIN_BAD_ARGS;
    auto* p = static_cast<uint8_t*>(host_calloc(1, size, ctx));
    if (!p) return WIN_NO_MEMORY;
    w->data = p;
    w->size = size;
    w->position = 0;
    w->wraps = 0;
    w->total = 0;
    return WIN_OK;
}

int win_free(win_t* w, host_ctx_t* ctx) {
    if (!w || !ctx) return WIN_BAD_ARGS;
    if (w->data) host_free(w->data, ctx);
    w->data = nullptr;
    w->size = 0;
    w->total = 0;
    return WIN_OK;
}

int win_reset(win_t* w, uint32_t size, host_ctx_t* ctx) {
    if (!w || !ctx || size == 0) return WIN_BAD_ARGS;
    // With an unchanged size the old bytes stay in the ring and only the counters restart. data is
    // read here, so it must already be null or a live block.
    if (size != w->size || !w->data) {
        void* p = w->data ? host_realloc(w->data, size, w->size, ctx) : host_malloc(size, ctx);
        if (!p) return WIN_NO_MEMORY;
        w->data = static_cast<uint8_t*>(p);
        w->size = size;
        std::memset(w->data, 0, size);
    }
    w->position = 0;
    w->wraps = 0;
    w->total = 0;
    return WIN_OK;
}

int win_put(win_t* w, const uint8_t* bytes, uint32_t n) {
    if (!w || !w->data || (!bytes && n)) return WIN_BAD_ARGS;
    w->total += n;
    while (n) {
        uint32_t room = w->size - w->position;
        // Size 8, position 6 and n 5: two bytes fill the ring, position wraps to 0, and the next
        // round stores three and leaves position 3.
        if (n < room) {
            std::memcpy(w->data + w->position, bytes, n);
            w->position += n;
            return WIN_OK;
        }
        // A write that ends exactly at the end of the ring wraps at once.
        std::memcpy(w->data + w->position, bytes, room);
        bytes += room;
        n -= room;
        w->position = 0;
        ++w->wraps;
    }
    return WIN_OK;
}

int win_copy_match(win_t* w, uint32_t distance, uint32_t length) {
    if (!w || !w->data) return WIN_BAD_ARGS;
    uint32_t size = w->size;
    if (distance == 0 || distance > size) return WIN_RANGE;
    uint32_t dst = w->position;
    // Once the destination reaches the end of the ring, what remains must fit.
    if (length >= size - dst && length - (size - dst) > size) return WIN_RANGE;
    // Size 8, position 2 and distance 5 give source index 5.
    uint32_t src = dst >= distance ? dst - distance : dst + size - distance;
    uint8_t* d = w->data;
    while (length) {
        // Each piece ends at the end of the match, of the ring after dst or of the ring after src,
        // whichever comes first.
        uint32_t n = length;
        if (n > size - dst) n = size - dst;
        if (n > size - src) n = size - src;
        if (distance >= n) {
            // Source and destination do not overlap within this piece (the
            // source lies distance bytes behind, or far ahead after a wrap).
            std::memmove(d + dst, d + src, n);
        } else {
            // This must run upward byte by byte: with distance 1 each read takes the byte just
            // written, which repeats it through the whole piece.
            for (uint32_t i = 0; i < n; ++i) d[dst + i] = d[src + i];
        }
        length -= n;
        dst += n;
        src += n;
        if (src == size) src = 0;
        if (dst == size) {
            dst = 0;
            ++w->wraps;
        }
    }
    w->position = dst;
    return WIN_OK;
}

int win_copy_recent(const win_t* w, uint8_t* dest, uint32_t distance, uint32_t n) {
    if (!w || !w->data || (!dest && n)) return WIN_BAD_ARGS;
    if (distance > n || distance > w->size) return WIN_RANGE;
    // Size 8, position 3, distance 5 and n 5: start is 6, so two bytes come from the end and three
    // from index 0.
    uint32_t start = w->position >= distance ? w->position - distance : w->position + w->size - distance;
    while (n) {
        uint32_t piece = w->size - start;
        if (piece > n) piece = n;
        std::memcpy(dest, w->data + start, piece);
        dest += piece;
        n -= piece;
        start = 0;
    }
    return WIN_OK;
}

uint32_t win_offset_of(const win_t* w, uint64_t offset) {
    if (!w || w->size == 0) return 0;
    return static_cast<uint32_t>(offset % w->size);
}

int win_range_ok(const win_t* w, uint64_t offset, uint32_t length) {
    if (!w) return 0;
    if (w->total < offset || w->total < length || length > w->size) return 0;
    // Size 8 and total 20: offset 13 is 7 behind and still held, offset 11 is 9 behind and
    // overwritten.
    uint64_t behind = w->total - offset;
    return behind >= length && behind <= w->size ? 1 : 0;
}

int win_copy_to(const win_t* src, uint32_t start, uint32_t length, win_t* dst) {
    if (!src || !dst) return WIN_BAD_ARGS;
    if (length == 0) return WIN_OK;
    if (!src->data || !dst->data || length > src->size || length > dst->size || start > src->size)
        return WIN_BAD_ARGS;
    if (start == src->size) start = 0;
    // At most two pieces are needed, since length does not exceed the source ring.
    uint32_t first = src->size - start;
    if (length <= first) return win_put(dst, src->data + start, length);
    int rc = win_put(dst, src->data + start, first);
    return rc ? rc : win_put(dst, src->data, length - first);
}
