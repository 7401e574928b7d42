#include "util/btree.h"

#include <cstring>

btree_node_t* btree_node_create(void* key, uint32_t capacity, host_ctx_t* ctx) {
    if (!key || !ctx) return nullptr;
    auto* n = static_cast<btree_node_t*>(host_calloc(1, sizeof(btree_node_t), ctx));
    if (!n) return nullptr;
    n->key = key;
    n->capacity = capacity;
    if (capacity) {
        n->child_keys = static_cast<void**>(host_calloc(capacity, sizeof(void*), ctx));
        n->child_nodes = static_cast<btree_node_t**>(host_calloc(capacity, sizeof(btree_node_t*), ctx));
        if (!n->child_keys || !n->child_nodes) {
            host_free(n->child_keys, ctx);
            host_free(n->child_nodes, ctx);
            host_free(n, ctx);
            return nullptr;
        }
    }
    return n;
}

btree_node_t* btree_leaf_create(void* key, void* value, host_ctx_t* ctx) {
    if (!key || !ctx) return nullptr;
    auto* n = static_cast<btree_node_t*>(host_calloc(1, sizeof(btree_node_t), ctx));
    if (!n) return nullptr;
    n->key = key;
    n->leaf = 1;
    n->value = value;
    return n;
}

static bool is_self_or_ancestor(const btree_node_t* candidate, const btree_node_t* node) {
    for (const btree_node_t* p = node; p; p = p->parent)
        if (p == candidate) return true;
    return false;
}

// Where a new key goes: before the first child whose key sorts after it.
// Children added through a comparator stay sorted, so a key at or after the
// last one is appended without a scan; that keeps trees built in key order
// linear in their size.
static uint32_t insert_position(const btree_node_t* parent, const void* key, btree_cmp_fn cmp, void* arg,
                                host_ctx_t* ctx) {
    uint32_t n = parent->child_count;
    if (!cmp || n == 0 || cmp(parent->child_keys[n - 1], key, arg, ctx) >= 0) return n;
    for (uint32_t i = 0; i < n; ++i)
        if (cmp(parent->child_keys[i], key, arg, ctx) < 0) return i;
    return n;
}

int btree_add_child(void*, btree_node_t* parent, btree_node_t* child, btree_cmp_fn cmp, void* arg,
                    host_ctx_t* ctx) {
    if (!parent || !child || !ctx || parent->leaf) return 1;
    if (parent->child_count >= parent->capacity) return 1;
    if (child->parent || is_self_or_ancestor(child, parent)) return 1;

    uint32_t pos = insert_position(parent, child->key, cmp, arg, ctx);
    uint32_t moved = parent->child_count - pos;
    if (moved) {
        std::memmove(parent->child_keys + pos + 1, parent->child_keys + pos, moved * sizeof(void*));
        std::memmove(parent->child_nodes + pos + 1, parent->child_nodes + pos, moved * sizeof(btree_node_t*));
    }
    parent->child_keys[pos] = child->key;
    parent->child_nodes[pos] = child;
    child->parent_key = parent->key;
    child->parent = parent;

    btree_node_t* left = nullptr;
    if (pos > 0) {
        left = parent->child_nodes[pos - 1];
    } else if (parent->prev && parent->prev->child_count) {
        left = parent->prev->child_nodes[parent->prev->child_count - 1];
    }
    btree_node_t* right = moved ? parent->child_nodes[pos + 1] : nullptr;
    child->prev = left;
    if (left) left->next = child;
    child->next = right;
    if (right) right->prev = child;

    ++parent->child_count;
    return 0;
}

// The child whose key range holds the sought key: the last child whose key is
// at or before it (children are sorted, so a binary search finds it).
static btree_node_t* child_for(const btree_node_t* node, const void* key, btree_cmp_fn cmp, void* arg,
                               host_ctx_t* ctx) {
    uint32_t n = node->child_count;
    if (n == 0) return nullptr;
    if (n == 1) return node->child_nodes[0];
    if (cmp(node->child_keys[0], key, arg, ctx) < 0) return nullptr;
    uint32_t lo = 0, hi = n - 1;  // invariant: key lo is at or before the sought key
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo + 1) / 2;
        if (cmp(node->child_keys[mid], key, arg, ctx) >= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return node->child_nodes[lo];
}

btree_node_t* btree_find_node(btree_node_t* root, const void* key, btree_cmp_fn cmp, void* arg, host_ctx_t* ctx) {
    if (!root || root->leaf || !cmp) return nullptr;
    btree_node_t* node = root;
    while (node && !node->leaf) node = child_for(node, key, cmp, arg, ctx);
    if (!node || cmp(node->key, key, arg, ctx) != 0) return nullptr;
    return node;
}

void* btree_find(btree_node_t* root, const void* key, btree_cmp_fn cmp, void* arg, host_ctx_t* ctx) {
    btree_node_t* n = btree_find_node(root, key, cmp, arg, ctx);
    return n ? n->value : nullptr;
}

void* btree_leaf_value(const btree_node_t* node) { return node && node->leaf ? node->value : nullptr; }
btree_node_t* btree_next(const btree_node_t* node) { return node ? node->next : nullptr; }
void* btree_key(const btree_node_t* node) { return node ? node->key : nullptr; }

int btree_node_free(btree_node_t* node, item_free_fn release_value, item_free_fn release_key, host_ctx_t* ctx) {
    if (!node) return 1;
    if (node->leaf) {
        if (release_value) release_value(node->value, ctx);
    } else {
        host_free(node->child_keys, ctx);
        host_free(node->child_nodes, ctx);
    }
    if (release_key) release_key(node->key, ctx);
    host_free(node, ctx);
    return 0;
}

// Post-order without recursion, so a deep tree cannot exhaust the stack: each
// inner node remembers in free_cursor how many of its children are gone.
int btree_destroy(btree_node_t* node, item_free_fn release_value, item_free_fn release_key, host_ctx_t* ctx) {
    if (!node || !ctx) return 1;
    btree_node_t* top = node;
    top->free_cursor = 0;
    btree_node_t* cur = top;
    while (cur) {
        if (!cur->leaf && cur->free_cursor < cur->child_count) {
            btree_node_t* child = cur->child_nodes[cur->free_cursor++];
            child->free_cursor = 0;
            cur = child;
            continue;
        }
        btree_node_t* up = cur == top ? nullptr : cur->parent;
        btree_node_free(cur, release_value, release_key, ctx);
        cur = up;
    }
    return 0;
}
