// The references of one image (directory entries and streams in tree
// order, found by the hash of their data) and the arena that holds their
// paths.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "packages/wim/wim.h"

void wim_sort_by_hash(uint32_t* order, uint32_t count, const uint8_t* keys, uint64_t stride) {
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    // Ties go by index, so every key sorts to one place and a run of equal
    // hashes keeps the order the entries came in. std::sort is n log n
    // whatever the input: a table of crafted hashes costs no more.
    std::sort(order, order + count, [keys, stride](uint32_t a, uint32_t b) {
        const int c = std::memcmp(keys + a * stride, keys + b * stride, WIM_HASH_LEN);
        return c < 0 || (c == 0 && a < b);
    });
}

int wim_refs_add(wim_refs_t* t, const wim_ref_t* r, uint32_t* index, host_ctx_t* ctx) {
    if (t->count == t->cap) {
        // The tree bounds the count: each entry or stream is 40 bytes or
        // more of a metadata resource of at most WIM_MAX_METADATA bytes.
        const uint32_t cap = t->cap ? t->cap * 2 : 256;
        void* grown = host_realloc(t->items, uint64_t{cap} * sizeof(wim_ref_t), uint64_t{t->cap} * sizeof(wim_ref_t), ctx);
        if (!grown) return ARCERR_NO_MEMORY;
        t->items = static_cast<wim_ref_t*>(grown);
        t->cap = cap;
    }
    if (index) *index = t->count;
    t->items[t->count++] = *r;
    return ARCERR_OK;
}

int wim_refs_sort(wim_refs_t* t, host_ctx_t* ctx) {
    if (t->count > t->by_hash_cap) {
        if (t->by_hash) host_free(t->by_hash, ctx);
        t->by_hash = static_cast<uint32_t*>(host_malloc(uint64_t{t->count} * sizeof(uint32_t), ctx));
        t->by_hash_cap = t->by_hash ? t->count : 0;
        if (!t->by_hash) return ARCERR_NO_MEMORY;
    }
    static_assert(offsetof(wim_ref_t, hash) == 0);
    wim_sort_by_hash(t->by_hash, t->count, reinterpret_cast<const uint8_t*>(t->items), sizeof(wim_ref_t));
    return ARCERR_OK;
}

void wim_refs_find(const wim_refs_t* t, const uint8_t* key, uint32_t* lo, uint32_t* hi) {
    const auto below = [t](uint32_t i, const uint8_t* k) { return std::memcmp(t->items[i].hash, k, WIM_HASH_LEN) < 0; };
    const auto above = [t](const uint8_t* k, uint32_t i) { return std::memcmp(k, t->items[i].hash, WIM_HASH_LEN) < 0; };
    const uint32_t* end = t->by_hash + t->count;
    const uint32_t* first = std::lower_bound(static_cast<const uint32_t*>(t->by_hash), end, key, below);
    const uint32_t* last = std::upper_bound(first, end, key, above);
    *lo = static_cast<uint32_t>(first - t->by_hash);
    *hi = static_cast<uint32_t>(last - t->by_hash);
}

void wim_refs_free(wim_refs_t* t, host_ctx_t* ctx) {
    if (t->items) host_free(t->items, ctx);
    if (t->by_hash) host_free(t->by_hash, ctx);
    *t = {};
}

namespace {

wim_arena_block_t* new_block(uint64_t size, host_ctx_t* ctx) {
    auto* b = static_cast<wim_arena_block_t*>(host_calloc(1, sizeof(wim_arena_block_t), ctx));
    if (!b) return nullptr;
    b->data = static_cast<uint8_t*>(host_malloc(size, ctx));
    if (!b->data) {
        host_free(b, ctx);
        return nullptr;
    }
    b->capacity = size;
    return b;
}

void free_blocks(wim_arena_block_t* b, host_ctx_t* ctx) {
    while (b) {
        wim_arena_block_t* next = b->next;
        host_free(b->data, ctx);
        host_free(b, ctx);
        b = next;
    }
}

}  // namespace

wim_arena_t* wim_arena_create(uint64_t block_size, uint64_t cap, host_ctx_t* ctx) {
    if (!block_size || (cap && cap < block_size)) return nullptr;
    auto* a = static_cast<wim_arena_t*>(host_calloc(1, sizeof(wim_arena_t), ctx));
    if (!a) return nullptr;
    a->first = a->current = new_block(block_size, ctx);
    if (!a->first) {
        host_free(a, ctx);
        return nullptr;
    }
    a->block_size = block_size;
    a->cap = cap;
    return a;
}

int wim_arena_alloc(wim_arena_t* a, const void* bytes, uint64_t len, uint8_t** out, host_ctx_t* ctx) {
    wim_arena_block_t* c = a->current;
    if (len > c->capacity - c->used) {
        uint64_t size = len > a->block_size ? len : a->block_size;
        if (a->cap && (size > a->cap || a->total > a->cap - size)) return ARCERR_MEMORY_LIMIT;
        wim_arena_block_t* b = new_block(size, ctx);
        if (!b) return ARCERR_NO_MEMORY;
        a->total += size;
        c->next = b;
        a->current = c = b;
    }
    uint8_t* p = c->data + c->used;
    if (len) std::memcpy(p, bytes, len);
    c->used += len;
    *out = p;
    return ARCERR_OK;
}

void wim_arena_reset(wim_arena_t* a, host_ctx_t* ctx) {
    free_blocks(a->first->next, ctx);
    a->first->next = nullptr;
    a->first->used = 0;
    a->current = a->first;
    a->total = a->first->capacity;
}

void wim_arena_free(wim_arena_t* a, host_ctx_t* ctx) {
    if (!a) return;
    free_blocks(a->first, ctx);
    host_free(a, ctx);
}
