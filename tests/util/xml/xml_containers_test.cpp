/*
 * Tests the containers the XML code builds on: a string-keyed hash table, an item pool, a string
 * buffer that can start in a pool item, and a growing vector. The cases centre on return values,
 * which change with a table's flags, and on growth: leaving the pool, appending the buffer to
 * itself and stopping at the 32-bit limit. Each test destroys what it creates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/direct_host.h"
#include "util/xml/xml_containers.h"

namespace {

class XmlContainers : public ulmtest::DirectTest {};

TEST_F(XmlContainers, HashTableAnswersByItsFlags) {
    int v1 = 1, v2 = 2;
    xml_htable_t* t = xml_htable_create(255, 0, &ctx_);
    ASSERT_NE(t, nullptr);
    // With flags 0, a new key returns the value just stored and a known key returns the value it
    // replaced.
    EXPECT_EQ(xml_htable_insert(t, "k", &v1, &ctx_), &v1);
    EXPECT_EQ(xml_htable_insert(t, "k", &v2, &ctx_), &v1);  // the previous value
    EXPECT_EQ(xml_htable_find(t, "k"), &v2);
    EXPECT_EQ(xml_htable_remove(t, "k", &ctx_), &v2);
    EXPECT_EQ(xml_htable_find(t, "k"), nullptr);
    xml_htable_destroy(t, nullptr, 0, &ctx_);

    xml_htable_t* s = xml_htable_create(255, XML_HT_SLOT_ADDRESS, &ctx_);
    ASSERT_NE(s, nullptr);
    // With this flag a new key returns the address of its value slot and the caller does the
    // storing. Find then gives that slot, not the value.
    auto** slot = static_cast<void**>(xml_htable_insert(s, "k", &v1, &ctx_));
    ASSERT_NE(slot, nullptr);
    *slot = &v1;
    EXPECT_EQ(xml_htable_insert(s, "k", &v2, &ctx_), &v2);  // the very pointer passed in
    EXPECT_EQ(xml_htable_find(s, "k"), slot);
    xml_htable_destroy(s, nullptr, 0, &ctx_);
}

TEST_F(XmlContainers, SmallTablesAndManyKeys) {
    for (uint64_t buckets : {1u, 2u, 3u, 300u}) {
        xml_htable_t* t = xml_htable_create(buckets, 0, &ctx_);
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 1000; ++i) {
            std::string k = "key" + std::to_string(i);
            // Stored as i + 1 because a null value would look like a missing key: key0 holds 1,
            // key999 holds 1000.
            ASSERT_NE(xml_htable_insert(t, k.c_str(), reinterpret_cast<void*>(intptr_t{i} + 1), &ctx_), nullptr);
        }
        for (int i = 0; i < 1000; i += 2) xml_htable_remove(t, ("key" + std::to_string(i)).c_str(), &ctx_);
        for (int i = 0; i < 1000; ++i) {
            void* want = i % 2 ? reinterpret_cast<void*>(intptr_t{i} + 1) : nullptr;
            EXPECT_EQ(xml_htable_find(t, ("key" + std::to_string(i)).c_str()), want) << buckets << " " << i;
        }
        xml_htable_destroy(t, nullptr, 0, &ctx_);
    }
}

TEST_F(XmlContainers, StringBufferLeavesItsPoolItemWhenItGrows) {
    xml_pool_t* pool = xml_pool_create(128, 8, &ctx_);
    ASSERT_NE(pool, nullptr);
    xml_sbuf_t b;
    xml_sbuf_init_pooled(&b, 64, 64, pool, &ctx_);
    EXPECT_EQ(b.pooled, 1);
    const std::string s(100, 'a');
    // 100 bytes fit the 128-byte pool item but 200 do not, so the second append moves the content
    // to a block of its own.
    ASSERT_NE(xml_sbuf_append(&b, s.data(), 100, &ctx_), nullptr);
    EXPECT_EQ(b.pooled, 1);
    ASSERT_NE(xml_sbuf_append(&b, s.data(), 100, &ctx_), nullptr);
    EXPECT_EQ(b.pooled, 0);
    EXPECT_EQ(pool->free_count, pool->total);  // the item went back
    // The buffer's own bytes, appended while it reallocates.
    ASSERT_NE(xml_sbuf_append(&b, b.data, b.length, &ctx_), nullptr);
    // The 200 bytes held were doubled. The source lay in the block being replaced, so the copy
    // must not read through the old pointer once that block is gone.
    EXPECT_EQ(b.length, 400);
    EXPECT_EQ(std::string(b.data, 400), std::string(400, 'a'));
    // A source that starts inside and runs past the content.
    EXPECT_EQ(xml_sbuf_append(&b, b.data + 390, 20, &ctx_), nullptr);
    xml_sbuf_release(&b, &ctx_);
    xml_pool_destroy(pool, &ctx_);
}

TEST_F(XmlContainers, LengthsStopBelowInt32Max) {
    xml_sbuf_t b;
    xml_sbuf_init(&b, 16, 16, &ctx_);
    const int32_t real = b.length;
    b.length = INT32_MAX - 1;  // as if that much were held
    EXPECT_EQ(xml_sbuf_append(&b, "xy", 2, &ctx_), nullptr);
    // One byte would make the length exactly INT32_MAX, and that is refused as well.
    EXPECT_EQ(xml_sbuf_append_byte(&b, 'x', &ctx_), nullptr);
    b.length = real;
    xml_sbuf_release(&b, &ctx_);

    xml_vector_t* v = nullptr;
    ASSERT_NE(xml_vector_create(&v, 0, 4, &ctx_), nullptr);
    v->count = v->capacity = INT32_MAX;  // a full vector at the limit
    EXPECT_EQ(xml_vector_push(v, nullptr, &ctx_), nullptr);
    // 6 is the capacity that a request for 0 gives, so the field matches the real block again
    // before the destroy.
    v->count = v->capacity = 6;
    xml_vector_destroy(v, &ctx_);
}

TEST_F(XmlContainers, VectorGetAtTheCountIsNull) {
    xml_vector_t* v = nullptr;
    ASSERT_NE(xml_vector_create(&v, 0, sizeof(int), &ctx_), nullptr);
    EXPECT_EQ(v->capacity, 6);
    for (int i = 0; i < 20; ++i) ASSERT_NE(xml_vector_push(v, &i, &ctx_), nullptr);
    EXPECT_GE(v->capacity, 20);
    EXPECT_EQ(xml_vector_get(v, 20), nullptr);
    EXPECT_EQ(xml_vector_get(v, -1), nullptr);
    EXPECT_EQ(*static_cast<int*>(xml_vector_get(v, 19)), 19);
    ASSERT_TRUE(xml_vector_resize(v, 0, &ctx_));
    // A size of 0 falls back to 6, not to an empty block.
    EXPECT_EQ(v->capacity, 6);
    xml_vector_destroy(v, &ctx_);
}

}  // namespace
