/*
 * Builds and searches the trees a store's node maps are kept in, and a sorted array of visited
 * offsets. Each tree key is its own host allocation; a leaf's key and value belong to the tree
 * once attached, and one release callback frees both. The visited set is separate: lookup and
 * insertion share one binary search, which holds only while the array stays sorted.
 */
#include "mail/outlook/outlook_map.h"

#include <cstring>

namespace {

void release(void* p, host_ctx_t* ctx) { host_free(p, ctx); }

// btree_add_child's no-memory answer; anything else refused is a full node.
constexpr int kTreeNoMemory = 2;

// Where at stands in the sorted set, or would.
uint32_t lower_bound(const outlook_visited_t* set, uint64_t at) {
    // Narrows [lo, hi) to the first item not less than at: in {10, 20, 40}, 30 gives 2 and 50
    // gives 3, the count.
    uint32_t lo = 0, hi = set->count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (set->items[mid] < at)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

btree_node_t* outlook_map_root(uint32_t capacity, host_ctx_t* ctx) {
    uint64_t* k = outlook_key_new(0, ctx);
    btree_node_t* root = k ? btree_node_create(k, capacity, ctx) : nullptr;
    if (!root) host_free(k, ctx);
    return root;
}

int outlook_map_add_leaf(btree_node_t* parent, uint64_t key, void* value, host_ctx_t* ctx) {
    uint64_t* k = outlook_key_new(key, ctx);
    btree_node_t* leaf = k ? btree_leaf_create(k, value, ctx) : nullptr;
    // No leaf owns the key and value yet, so both are freed one by one here.
    if (!leaf) {
        host_free(k, ctx);
        host_free(value, ctx);
        return ARCERR_NO_MEMORY;
    }
    const int rc = btree_add_child(nullptr, parent, leaf, outlook_key_cmp, nullptr, ctx);
    if (rc != 0) {
        // The refused leaf holds the key and value by now, so destroying it frees all three; the
        // caller must not free value again.
        btree_destroy(leaf, release, release, ctx);
        return rc == kTreeNoMemory ? ARCERR_NO_MEMORY : ARCERR_BAD_FORMAT;
    }
    return ARCERR_OK;
}

int outlook_map_add_inner(btree_node_t* parent, uint64_t key, uint32_t capacity, btree_node_t** out,
                          host_ctx_t* ctx) {
    uint64_t* k = outlook_key_new(key, ctx);
    btree_node_t* node = k ? btree_node_create(k, capacity, ctx) : nullptr;
    if (!node) {
        host_free(k, ctx);
        return ARCERR_NO_MEMORY;
    }
    const int rc = btree_add_child(nullptr, parent, node, outlook_key_cmp, nullptr, ctx);
    if (rc != 0) {
        btree_destroy(node, release, release, ctx);
        return rc == kTreeNoMemory ? ARCERR_NO_MEMORY : ARCERR_BAD_FORMAT;
    }
    *out = node;
    return ARCERR_OK;
}

void* outlook_map_find(btree_node_t* map, uint64_t key, host_ctx_t* ctx) {
    // The key is only compared during the search, so the parameter's address will do.
    return btree_find(map, &key, outlook_key_cmp, nullptr, ctx);
}

void outlook_map_free(btree_node_t* map, host_ctx_t* ctx) {
    if (map) btree_destroy(map, release, release, ctx);
}

bool outlook_visited_has(const outlook_visited_t* set, uint64_t at) {
    if (!set) return false;
    const uint32_t i = lower_bound(set, at);
    return i < set->count && set->items[i] == at;
}

int outlook_visited_add(outlook_visited_t* set, uint64_t at, host_ctx_t* ctx) {
    if (set->count == set->capacity) {
        // 2ull makes the doubling 64-bit, so the limit is tested before narrowing to u32.
        const uint64_t cap = set->capacity ? set->capacity * 2ull : 64;
        if (cap > UINT32_MAX / 2) return ARCERR_MEMORY_LIMIT;
        void* p = host_realloc(set->items, cap * sizeof(uint64_t), set->capacity * sizeof(uint64_t), ctx);
        if (!p) return ARCERR_NO_MEMORY;
        set->items = static_cast<uint64_t*>(p);
        set->capacity = static_cast<uint32_t>(cap);
    }
    // No check for duplicates: an offset already present is stored again, before its equal.
    const uint32_t i = lower_bound(set, at);
    // Adding 30 to {10, 20, 40} gives i = 2 and moves one item up.
    memmove(set->items + i + 1, set->items + i, (set->count - i) * sizeof(uint64_t));
    set->items[i] = at;
    ++set->count;
    return ARCERR_OK;
}

void outlook_visited_free(outlook_visited_t* set, host_ctx_t* ctx) {
    host_free(set->items, ctx);
    *set = {};
}
