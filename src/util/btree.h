// An ordered tree that mirrors an on-disk B-tree in memory.
//
// Inner nodes hold their children sorted by key in arrays of a fixed
// capacity chosen at creation: the tree never splits a node, it refuses a
// child beyond the capacity. Leaves hold a key and a value. Keys and values
// are opaque; the caller supplies the comparator and the release callbacks.
// The nodes of one depth are chained left to right, so leaves can be walked in
// key order without climbing back up (a tree built by appending children in
// key order, parent after parent, is chained in key order at every depth).
//
// Result codes: 0 ok, 1 a null or unusable argument (or a full parent),
// 2 no memory.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct btree_node_t {
    void* key;
    uint8_t leaf;  // 1 leaf, 0 inner
    void* parent_key;
    btree_node_t* parent;
    uint32_t child_count;
    uint32_t capacity;
    void** child_keys;            // inner nodes: capacity entries
    btree_node_t** child_nodes;   // inner nodes: capacity entries
    btree_node_t* prev;           // same depth, to the left
    btree_node_t* next;           // same depth, to the right
    void* value;                  // leaves only
    uint32_t free_cursor;         // btree_destroy's place among the children
};

// (node key, sought key, argument, ctx): positive when the node key sorts
// before the sought key, 0 when equal, negative when after.
typedef int (*btree_cmp_fn)(const void* node_key, const void* sought_key, void* arg, host_ctx_t* ctx);

// Releases one key or value; where none is given, it is left alone.
typedef void (*item_free_fn)(void* item, host_ctx_t* ctx);

[[nodiscard]] btree_node_t* btree_node_create(void* key, uint32_t capacity, host_ctx_t* ctx);
[[nodiscard]] btree_node_t* btree_leaf_create(void* key, void* value, host_ctx_t* ctx);
// Places child among parent's children (before the first whose key sorts
// after it; at the end without a comparator) and links it into its depth's
// chain. A child that already has a parent, or that is the parent or one of
// its ancestors, is refused (1): the tree stays a tree.
[[nodiscard]] int btree_add_child(void* unused, btree_node_t* parent, btree_node_t* child, btree_cmp_fn cmp,
                                  void* arg, host_ctx_t* ctx);
btree_node_t* btree_find_node(btree_node_t* root, const void* key, btree_cmp_fn cmp, void* arg, host_ctx_t* ctx);
void* btree_find(btree_node_t* root, const void* key, btree_cmp_fn cmp, void* arg, host_ctx_t* ctx);
void* btree_leaf_value(const btree_node_t* node);
btree_node_t* btree_next(const btree_node_t* node);
void* btree_key(const btree_node_t* node);
// Destroys node and everything below it, children first and in order; values
// of leaves go to release_value, every key to release_key (left alone when
// the callback is null).
int btree_destroy(btree_node_t* node, item_free_fn release_value, item_free_fn release_key, host_ctx_t* ctx);
// Frees this node alone: its arrays (or its value), then its key.
int btree_node_free(btree_node_t* node, item_free_fn release_value, item_free_fn release_key, host_ctx_t* ctx);
