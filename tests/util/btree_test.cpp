/*
 * Builds small trees by hand from leaves and inner nodes, then checks the order of the leaves, the
 * links between neighbours, lookups, refused insertions and destruction. Keys and items are ints
 * allocated through the host, and a tree that is destroyed releases them through the two callbacks
 * passed to btree_destroy. A child belongs to its parent only once btree_add_child has answered 0;
 * after a refusal it is still the test's to free.
 */
#include "util/btree.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/test_host.h"
#include "support/direct_host.h"

namespace {

// Keys are host-allocated ints; the comparator answers positive when the node
// key sorts before the sought one.
int cmp_int(const void* node_key, const void* sought, void*, host_ctx_t*) {
    // For node key 10 and sought 20 this gives 10, positive, so the search goes on to the right.
    // The subtraction cannot overflow with the small keys used here.
    return *static_cast<const int*>(sought) - *static_cast<const int*>(node_key);
}

// Shared by the whole program, so a test sets it to 0 just before the call it measures.
int key_frees = 0;
void count_key_free(void* key, host_ctx_t* ctx) {
    ++key_frees;
    host_free(key, ctx);
}
void free_item(void* item, host_ctx_t* ctx) { host_free(item, ctx); }

class BtreeTest : public ulmtest::DirectTest {
protected:
    int* key(int v) {
        auto* p = static_cast<int*>(host_malloc(sizeof(int), &ctx_));
        *p = v;
        return p;
    }
    // The item is a hundred times the key, so a lookup of 2 that answers 200 shows that the item
    // was returned and not the key.
    btree_node_t* leaf(int v) { return btree_leaf_create(key(v), key(v * 100), &ctx_); }
    btree_node_t* inner(int v, uint32_t cap) { return btree_node_create(key(v), cap, &ctx_); }
    void add(btree_node_t* parent, btree_node_t* child) {
        ASSERT_EQ(btree_add_child(nullptr, parent, child, cmp_int, nullptr, &ctx_), 0);
    }
    void destroy(btree_node_t* root) { EXPECT_EQ(btree_destroy(root, free_item, free_item, &ctx_), 0); }
    static int k(const btree_node_t* n) { return *static_cast<int*>(btree_key(n)); }
    static std::vector<int> forwards(const btree_node_t* n) {
        std::vector<int> out;
        for (; n; n = btree_next(n)) out.push_back(k(n));
        return out;
    }
    // Follows prev directly, so that a link set in only one direction shows up against forwards().
    static std::vector<int> backwards(const btree_node_t* n) {
        std::vector<int> out;
        for (; n; n = n->prev) out.push_back(k(n));
        return out;
    }
};

TEST_F(BtreeTest, ParentRefusesChildrenBeyondItsCapacity) {
    btree_node_t* root = inner(0, 2);
    add(root, leaf(1));
    add(root, leaf(2));
    btree_node_t* third = leaf(3);
    EXPECT_EQ(btree_add_child(nullptr, root, third, cmp_int, nullptr, &ctx_), 1);
    // The refused leaf never joined the tree, so destroying root would not release it.
    btree_node_free(third, free_item, free_item, &ctx_);
    destroy(root);
}

TEST_F(BtreeTest, InsertionKeepsOrderAndChainsBothWays) {
    btree_node_t* root = inner(0, 8);
    btree_node_t* ten = leaf(10);
    btree_node_t* thirty = leaf(30);
    add(root, ten);
    add(root, leaf(20));
    add(root, thirty);
    EXPECT_EQ(forwards(ten), (std::vector<int>{10, 20, 30}));
    // 15 lands between two linked leaves, so the links of both 10 and 20 have to change.
    add(root, leaf(15));
    EXPECT_EQ(forwards(ten), (std::vector<int>{10, 15, 20, 30}));
    EXPECT_EQ(backwards(thirty), (std::vector<int>{30, 20, 15, 10}));
    destroy(root);
}

TEST_F(BtreeTest, ParentsFilledInTurnChainAcrossTheirChildren) {
    btree_node_t* root = inner(0, 4);
    btree_node_t* a = inner(1, 4);
    btree_node_t* b = inner(5, 4);
    add(root, a);
    add(root, b);
    btree_node_t* first = leaf(1);
    add(a, first);
    add(a, leaf(2));
    btree_node_t* last = leaf(6);
    add(b, leaf(5));
    add(b, last);
    // The step from 2 to 5 crosses from a to b: leaves are linked across parents, not just among
    // siblings.
    EXPECT_EQ(forwards(first), (std::vector<int>{1, 2, 5, 6}));
    EXPECT_EQ(backwards(last), (std::vector<int>{6, 5, 2, 1}));

    int two = 2, six = 6, seven = 7, zero = 0;
    EXPECT_EQ(*static_cast<int*>(btree_find(root, &two, cmp_int, nullptr, &ctx_)), 200);
    EXPECT_EQ(*static_cast<int*>(btree_find(root, &six, cmp_int, nullptr, &ctx_)), 600);
    // Larger than every key: descends into the last child, finds nothing.
    EXPECT_EQ(btree_find_node(root, &seven, cmp_int, nullptr, &ctx_), nullptr);
    EXPECT_EQ(btree_find_node(root, &zero, cmp_int, nullptr, &ctx_), nullptr);
    destroy(root);
}

TEST_F(BtreeTest, FindOnALeafRootFindsNothing) {
    btree_node_t* root = leaf(4);
    int four = 4;
    // The key matches, yet the answer is null: a lookup only finds leaves below an inner node.
    EXPECT_EQ(btree_find(root, &four, cmp_int, nullptr, &ctx_), nullptr);
    destroy(root);
}

TEST_F(BtreeTest, DestroyReleasesEveryKeyOnce) {
    btree_node_t* root = inner(0, 4);
    btree_node_t* mid = inner(1, 4);
    add(root, mid);
    add(mid, leaf(1));
    add(mid, leaf(2));
    add(root, leaf(9));
    key_frees = 0;
    EXPECT_EQ(btree_destroy(root, free_item, count_key_free, &ctx_), 0);
    // One key for each node: root, mid and the leaves 1, 2 and 9. Items go through free_item and
    // are not counted.
    EXPECT_EQ(key_frees, 5);
}

TEST_F(BtreeTest, RefusesAChildThatWouldMakeACycleOrHasAParent) {
    btree_node_t* root = inner(0, 4);
    btree_node_t* mid = inner(1, 4);
    add(root, mid);
    // In turn: a child that is the parent's own ancestor, a node under itself, and a node that
    // already has a parent.
    EXPECT_EQ(btree_add_child(nullptr, mid, root, cmp_int, nullptr, &ctx_), 1);
    EXPECT_EQ(btree_add_child(nullptr, mid, mid, cmp_int, nullptr, &ctx_), 1);
    btree_node_t* other = inner(2, 4);
    EXPECT_EQ(btree_add_child(nullptr, other, mid, cmp_int, nullptr, &ctx_), 1);
    // Must not reach mid, which root still owns and releases next.
    destroy(other);
    destroy(root);
}

TEST_F(BtreeTest, DeepChainIsDestroyedWithoutRecursion) {
    // Built from the leaf upwards, so each parent is still a top node when it
    // receives its child and the ancestor check stays short.
    btree_node_t* top = leaf(200000);
    // Gives 200001 levels with the leaf, deep enough that a call per level could exhaust the
    // stack.
    for (int i = 199999; i >= 0; --i) {
        btree_node_t* parent = inner(i, 1);
        add(parent, top);
        top = parent;
    }
    destroy(top);
}

}  // namespace
