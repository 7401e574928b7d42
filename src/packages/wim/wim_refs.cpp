// The reference table (directory entries and streams filed by the hash of
// their data) and the arena that holds their paths for one image.
#include <cstring>

#include "packages/wim/wim.h"

namespace {

uint32_t bucket_of(const wim_hash_t* t, const uint8_t* key) {
    uint32_t h = key[0];
    for (uint32_t i = 1; i < WIM_HASH_LEN; ++i) h = h * 31 + key[i];
    return h % t->buckets;
}

wim_ref_t* items_of(wim_bucket_t* b) { return b->capacity == 1 ? &b->inline_ref : b->items; }
const wim_ref_t* items_of(const wim_bucket_t* b) { return b->capacity == 1 ? &b->inline_ref : b->items; }

}  // namespace

wim_hash_t* wim_hash_create(uint32_t buckets, host_ctx_t* ctx) {
    if (!buckets) return nullptr;
    auto* t = static_cast<wim_hash_t*>(host_calloc(1, sizeof(wim_hash_t), ctx));
    if (!t) return nullptr;
    t->b = static_cast<wim_bucket_t*>(host_calloc(buckets, sizeof(wim_bucket_t), ctx));
    if (!t->b) {
        host_free(t, ctx);
        return nullptr;
    }
    t->buckets = buckets;
    for (uint32_t i = 0; i < buckets; ++i) t->b[i].capacity = 1;
    return t;
}

void wim_hash_free(wim_hash_t* t, host_ctx_t* ctx) {
    if (!t) return;
    for (uint32_t i = 0; t->b && i < t->buckets; ++i)
        if (t->b[i].items) host_free(t->b[i].items, ctx);
    if (t->b) host_free(t->b, ctx);
    host_free(t, ctx);
}

void wim_hash_reset(wim_hash_t* t) {
    for (uint32_t i = 0; i < t->buckets; ++i) t->b[i].count = 0;
}

int wim_hash_insert(wim_hash_t* t, const wim_ref_t* r, host_ctx_t* ctx) {
    wim_bucket_t* b = &t->b[bucket_of(t, r->hash)];
    if (b->count == b->capacity) {
        uint64_t cap = b->capacity * 2;
        if (cap > WIM_BUCKET_MAX) return WIM_LIMIT;
        auto* grown = static_cast<wim_ref_t*>(host_calloc(cap, sizeof(wim_ref_t), ctx));
        if (!grown) return WIM_NO_MEMORY;
        std::memcpy(grown, items_of(b), b->count * sizeof(wim_ref_t));
        if (b->items) host_free(b->items, ctx);
        b->items = grown;
        b->capacity = cap;
    }
    items_of(b)[b->count++] = *r;
    return WIM_OK;
}

int wim_hash_count(const wim_hash_t* t, const uint8_t* key, uint32_t* count) {
    if (!t || !key || !count) return 1;
    const wim_bucket_t* b = &t->b[bucket_of(t, key)];
    const wim_ref_t* it = items_of(b);
    uint32_t n = 0;
    for (uint64_t i = 0; i < b->count; ++i)
        if (std::memcmp(it[i].hash, key, WIM_HASH_LEN) == 0) ++n;
    *count = n;
    return 0;
}

int wim_hash_get(const wim_hash_t* t, const uint8_t* key, wim_ref_t** out, uint32_t max, uint32_t* count) {
    if (!t || !key || !out || !count) return 1;
    wim_bucket_t* b = &t->b[bucket_of(t, key)];
    wim_ref_t* it = items_of(b);
    uint32_t n = 0;
    for (uint64_t i = 0; i < b->count && n < max; ++i)
        if (std::memcmp(it[i].hash, key, WIM_HASH_LEN) == 0) out[n++] = &it[i];
    *count = n;
    return 0;
}

wim_ref_t* wim_hash_next(wim_hash_t* t, uint32_t* bucket, uint64_t* index) {
    if (!t || !bucket || !index) return nullptr;
    for (; *bucket < t->buckets; ++*bucket, *index = 0) {
        wim_bucket_t* b = &t->b[*bucket];
        if (*index < b->count) return &items_of(b)[(*index)++];
    }
    return nullptr;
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
        if (a->cap && (size > a->cap || a->total > a->cap - size)) return WIM_LIMIT;
        wim_arena_block_t* b = new_block(size, ctx);
        if (!b) return WIM_NO_MEMORY;
        a->total += size;
        c->next = b;
        a->current = c = b;
    }
    uint8_t* p = c->data + c->used;
    if (len) std::memcpy(p, bytes, len);
    c->used += len;
    *out = p;
    return WIM_OK;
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
