/*
 * Tests a doubly linked list with sorted insertion and a simpler singly linked one, both taking
 * memory from the test host. The tests put in small integers, read the list back in one or both
 * directions and compare the order. Two globals record what the callbacks saw: the number of
 * comparisons and the values released. They outlive a single test, so a test that checks one
 * resets it first. Failed allocations are brought about through the host's fault settings.
 */
#include "util/list.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/test_host.h"
#include "support/direct_host.h"

namespace {

class ListTest : public ulmtest::DirectTest {
protected:
    // Items come from host_malloc because release_int gives them back with host_free.
    int* item(int v) {
        auto* p = static_cast<int*>(host_malloc(sizeof(int), &ctx_));
        *p = v;
        return p;
    }
    static std::vector<int> values(const list_t* l) {
        std::vector<int> out;
        for (list_node_t* n = list_first(l); n; n = list_next(n)) out.push_back(*static_cast<int*>(list_data(n)));
        return out;
    }
    // Follows the prev links from the tail, so a wrong back link shows even when the forward order
    // is right.
    static std::vector<int> values_backwards(const list_t* l) {
        std::vector<int> out;
        for (list_node_t* n = list_last(l); n; n = list_prev(n)) out.push_back(*static_cast<int*>(list_data(n)));
        return out;
    }
};

int calls = 0;  // comparator calls of the current test
int cmp_int(const void* a, const void* b) {
    ++calls;
    // The difference cannot overflow for the small values used here.
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST_F(ListTest, SortedInsertionKeepsArrivalOrderOfEqualItems) {
    list_t* l = nullptr;
    ASSERT_EQ(list_create(&l, &ctx_), 0);
    // The values alone cannot tell two fives apart, so the first one's address is kept to show
    // that it still stands before the later one.
    int* first_five = item(5);
    for (int* p : {first_five, item(3), item(5), item(1)}) ASSERT_EQ(list_insert_sorted(l, p, cmp_int, &ctx_), 0);
    EXPECT_EQ(values(l), (std::vector<int>{1, 3, 5, 5}));
    EXPECT_EQ(values_backwards(l), (std::vector<int>{5, 5, 3, 1}));
    EXPECT_EQ(list_data(list_first(l)->next->next), first_five);
    EXPECT_EQ(list_count(l), 4u);
    // Items out of order after the hint are still placed right.
    for (int v : {4, 0, 6, 2}) ASSERT_EQ(list_insert_sorted(l, item(v), cmp_int, &ctx_), 0);
    EXPECT_EQ(values(l), (std::vector<int>{0, 1, 2, 3, 4, 5, 5, 6}));
    EXPECT_EQ(list_destroy(l, nullptr, &ctx_), 0);
}

TEST_F(ListTest, AscendingItemsArePlacedWithoutScanning) {
    list_t* l = nullptr;
    ASSERT_EQ(list_create(&l, &ctx_), 0);
    calls = 0;
    for (int v = 1; v <= 1000; ++v) ASSERT_EQ(list_insert_sorted(l, item(v), cmp_int, &ctx_), 0);
    // The first insertion finds an empty list and compares nothing; the other 999 compare once
    // each. Comparing with every earlier item would take 499,500 calls.
    EXPECT_EQ(calls, 999);
    EXPECT_EQ(list_count(l), 1000u);
    EXPECT_EQ(*static_cast<int*>(list_data(list_last(l))), 1000);
    EXPECT_EQ(list_destroy(l, nullptr, &ctx_), 0);
}

std::vector<int> released;
void release_int(void* p, host_ctx_t* ctx) {
    // The value must be noted before the free, as the item is gone afterwards.
    released.push_back(*static_cast<int*>(p));
    host_free(p, ctx);
}

TEST_F(ListTest, DestroyReleasesItemsLastFirstAndPopEmptiesTheList) {
    list_t* l = nullptr;
    ASSERT_EQ(list_create(&l, &ctx_), 0);
    for (int v : {1, 2, 3}) ASSERT_EQ(list_append(l, item(v), &ctx_), 0);
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3}));
    released.clear();
    EXPECT_EQ(list_destroy(l, release_int, &ctx_), 0);
    EXPECT_EQ(released, (std::vector<int>{3, 2, 1}));

    ASSERT_EQ(list_create(&l, &ctx_), 0);
    ASSERT_EQ(list_insert_sorted(l, item(7), cmp_int, &ctx_), 0);
    EXPECT_EQ(list_pop_last(l, nullptr, &ctx_), 0);
    EXPECT_EQ(list_first(l), nullptr);
    EXPECT_EQ(list_last(l), nullptr);
    EXPECT_EQ(list_count(l), 0u);
    EXPECT_EQ(l->hint, nullptr);  // the hint never names a freed node
    EXPECT_EQ(list_pop_last(l, nullptr, &ctx_), 1);
    ASSERT_EQ(list_insert_sorted(l, item(8), cmp_int, &ctx_), 0);
    EXPECT_EQ(values(l), (std::vector<int>{8}));
    EXPECT_EQ(list_destroy(l, nullptr, &ctx_), 0);
}

TEST_F(ListTest, BadArgumentsAndNoMemory) {
    list_t* l = nullptr;
    EXPECT_EQ(list_create(nullptr, &ctx_), 1);
    EXPECT_EQ(list_create(&l, nullptr), 1);
    EXPECT_EQ(list_append(nullptr, nullptr, &ctx_), 1);
    EXPECT_EQ(list_insert_sorted(nullptr, nullptr, cmp_int, &ctx_), 1);
    EXPECT_EQ(list_destroy(nullptr, nullptr, &ctx_), 1);
    EXPECT_EQ(list_first(nullptr), nullptr);
    EXPECT_EQ(list_next(nullptr), nullptr);
    EXPECT_EQ(list_data(nullptr), nullptr);
    EXPECT_EQ(list_count(nullptr), 0u);

    // Allocations are counted from the host's start, so one more than the count so far makes the
    // next one fail. Later ones have other numbers, which is why the same create succeeds right
    // after.
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    EXPECT_EQ(list_create(&l, &ctx_), 2);
    ASSERT_EQ(list_create(&l, &ctx_), 0);
    EXPECT_EQ(list_insert_sorted(l, nullptr, nullptr, &ctx_), 1);
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    EXPECT_EQ(list_append(l, nullptr, &ctx_), 2);
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    EXPECT_EQ(list_insert_sorted(l, nullptr, cmp_int, &ctx_), 2);
    // Neither failed insertion may leave a node or a raised count behind.
    EXPECT_EQ(list_count(l), 0u);
    EXPECT_EQ(list_destroy(l, nullptr, &ctx_), 0);
}

TEST_F(ListTest, SinglyLinkedListReleasesItemsOnlyThroughItsCallback) {
    slist_t* s = nullptr;
    ASSERT_EQ(slist_create(nullptr, &ctx_, &s), 0);
    int a = 1, b = 2;  // not host memory: a list without a callback leaves items alone
    EXPECT_EQ(slist_append(s, &a), 0);
    EXPECT_EQ(slist_append(s, &b), 0);
    EXPECT_EQ(s->count, 2u);
    EXPECT_EQ(s->head->item, &a);
    EXPECT_EQ(s->tail->item, &b);
    slist_destroy(s);

    ASSERT_EQ(slist_create(release_int, &ctx_, &s), 0);
    for (int v : {4, 5, 6}) EXPECT_EQ(slist_append(s, item(v)), 0);
    released.clear();
    slist_destroy(s);
    // Released first to last, the reverse of list_destroy.
    EXPECT_EQ(released, (std::vector<int>{4, 5, 6}));

    EXPECT_EQ(slist_create(nullptr, nullptr, &s), 1);
    EXPECT_EQ(slist_create(nullptr, &ctx_, nullptr), 1);
    EXPECT_EQ(slist_append(nullptr, &a), 1);
    slist_destroy(nullptr);
}

}  // namespace
