// What both node databases build in memory: maps mirroring their B-trees and
// subnode trees (ordered trees of util/btree.h, keyed by u64 values from
// outlook_key_new), and the set of file offsets a load has entered, which
// stops a page or block that is met twice.
#pragma once

#include <cstdint>
#include <cstring>

#include "mail/outlook/outlook_ltp.h"

// A root (key 0) of the capacity; null without memory.
[[nodiscard]] btree_node_t* outlook_map_root(uint32_t capacity, host_ctx_t* ctx);
// A leaf under parent holding value (host memory, freed here on failure).
// ARCERR_NO_MEMORY, or ARCERR_BAD_FORMAT for a full node: a map node never
// grows past its capacity, and a store's pages would have to hold more
// entries than the format allows to fill one.
[[nodiscard]] int outlook_map_add_leaf(btree_node_t* parent, uint64_t key, void* value, host_ctx_t* ctx);
// A leaf holding a copy of entry v in host memory.
template <class T>
[[nodiscard]] int outlook_map_add_entry(btree_node_t* parent, uint64_t key, const T& v, host_ctx_t* ctx) {
    auto* copy = static_cast<T*>(host_calloc(1, sizeof(T), ctx));
    if (!copy) return ARCERR_NO_MEMORY;
    *copy = v;
    return outlook_map_add_leaf(parent, key, copy, ctx);
}
// An inner node of the capacity under parent, through *out.
[[nodiscard]] int outlook_map_add_inner(btree_node_t* parent, uint64_t key, uint32_t capacity, btree_node_t** out,
                                        host_ctx_t* ctx);
// The value of the leaf under key, or null.
void* outlook_map_find(btree_node_t* map, uint64_t key, host_ctx_t* ctx);
// Frees the map, its keys and its values (by host_free); nothing for null.
void outlook_map_free(btree_node_t* map, host_ctx_t* ctx);

// Room in a node's array of block records (a family's own record type) for
// `more` records after its count: grown by doubling from 4, the new records
// zeroed. ARCERR_OK, ARCERR_NO_MEMORY, or ARCERR_MEMORY_LIMIT for more
// than kOutlookMaxHeld bytes of records, or a count past what the u32
// capacity can double to.
template <class Ref>
[[nodiscard]] int outlook_grow_blocks(Ref** blocks, uint32_t count, uint32_t* capacity, uint64_t more,
                                      host_ctx_t* ctx) {
    const uint64_t want = static_cast<uint64_t>(count) + more;
    if (want > UINT32_MAX / 2) return ARCERR_MEMORY_LIMIT;
    if (want <= *capacity) return ARCERR_OK;
    uint64_t cap = *capacity ? *capacity : 4;
    while (cap < want) cap *= 2;
    if (cap * sizeof(Ref) > kOutlookMaxHeld) return ARCERR_MEMORY_LIMIT;
    void* p = host_realloc(*blocks, cap * sizeof(Ref), *capacity * sizeof(Ref), ctx);
    if (!p) return ARCERR_NO_MEMORY;
    *blocks = static_cast<Ref*>(p);
    std::memset(*blocks + *capacity, 0, (cap - *capacity) * sizeof(Ref));
    *capacity = static_cast<uint32_t>(cap);
    return ARCERR_OK;
}

// File offsets (or heap ids) one load has entered, sorted.
struct outlook_visited_t {
    uint64_t* items;
    uint32_t count, capacity;
};

// False for a null set.
[[nodiscard]] bool outlook_visited_has(const outlook_visited_t* set, uint64_t at);
// ARCERR_OK, ARCERR_NO_MEMORY, or ARCERR_MEMORY_LIMIT past 2^30 entries.
[[nodiscard]] int outlook_visited_add(outlook_visited_t* set, uint64_t at, host_ctx_t* ctx);
// Empties the set.
void outlook_visited_free(outlook_visited_t* set, host_ctx_t* ctx);
