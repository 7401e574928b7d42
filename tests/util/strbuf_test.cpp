/*
 * Tests a growable byte buffer: how its capacity grows, where growth is refused, which bad
 * arguments are rejected and how bytes are copied out. The fixture owns one buffer, which a test
 * creates directly or through make() and TearDown frees. Allocations go through ctx_, and host_
 * can make a chosen one fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/direct_host.h"
#include "util/strbuf.h"

namespace {

class StrBuf : public ulmtest::DirectTest {
protected:
    void TearDown() override {
        // The free still uses ctx_, so it comes before the base class's own teardown.
        strbuf_free(b, &ctx_);
        DirectTest::TearDown();
    }
    std::string text() const { return std::string(reinterpret_cast<const char*>(b->data), b->length); }
    strbuf_t* make(const std::string& s, uint64_t cap = 0) {
        // EXPECT rather than ASSERT, since an ASSERT returns without a value and so needs a void
        // function. A cap of 0 asks for the default of 65536 bytes.
        EXPECT_EQ(strbuf_create(&b, cap, &ctx_), STRBUF_OK);
        EXPECT_EQ(strbuf_append_str(b, s.c_str(), &ctx_), STRBUF_OK);
        return b;
    }
    strbuf_t* b = nullptr;
};

TEST_F(StrBuf, GrowsByDoublingFromTheDefault) {
    ASSERT_EQ(strbuf_create(&b, 0, &ctx_), STRBUF_OK);
    EXPECT_EQ(b->capacity, 65536u);
    std::string chunk(65536, 'x');
    ASSERT_EQ(strbuf_append_str(b, chunk.c_str(), &ctx_), STRBUF_OK);
    EXPECT_EQ(b->capacity, 65536u);
    // The block is exactly full, so one more byte forces growth to twice the length needed, not
    // twice the old capacity: 2 * (65536 + 1) = 131074.
    ASSERT_EQ(strbuf_append_char(b, 'y', &ctx_), STRBUF_OK);
    EXPECT_EQ(b->capacity, 131074u);
    EXPECT_EQ(b->length, 65537u);
    EXPECT_EQ(b->data[65536], 'y');
    EXPECT_EQ(b->data[0], 'x');
}

TEST_F(StrBuf, StopsAtTheCeiling) {
    ASSERT_EQ(strbuf_create(&b, 0x1F00000, &ctx_), STRBUF_OK);
    std::string big(0x1F00000, 'a');
    ASSERT_EQ(strbuf_append_bytes(b, big.data(), big.size(), &ctx_), STRBUF_OK);
    EXPECT_EQ(b->capacity, 0x1F00000u);
    // Twice the needed length would pass the ceiling, so the new capacity is cut to STRBUF_MAX and
    // the append still succeeds.
    ASSERT_EQ(strbuf_append_char(b, 'b', &ctx_), STRBUF_OK);
    EXPECT_EQ(b->capacity, STRBUF_MAX);
    // Fill to the ceiling exactly, then one byte more is refused.
    std::string rest(STRBUF_MAX - b->length, 'c');
    ASSERT_EQ(strbuf_append_str(b, rest.c_str(), &ctx_), STRBUF_OK);
    EXPECT_EQ(b->length, STRBUF_MAX);
    EXPECT_EQ(strbuf_append_char(b, 'd', &ctx_), STRBUF_TOO_LARGE);
    EXPECT_EQ(strbuf_append_str(b, "de", &ctx_), STRBUF_TOO_LARGE);
    EXPECT_EQ(b->length, STRBUF_MAX);
    EXPECT_EQ(b->data[STRBUF_MAX - 1], 'c');
    // An addition that wraps 64 bits.
    EXPECT_EQ(strbuf_append_bytes(b, "x", UINT64_MAX, &ctx_), STRBUF_OVERFLOW);
}

TEST_F(StrBuf, FailedGrowthLeavesTheBufferAsItWas) {
    ASSERT_EQ(strbuf_create(&b, 4, &ctx_), STRBUF_OK);
    ASSERT_EQ(strbuf_append_str(b, "abcd", &ctx_), STRBUF_OK);
    // A fault names an allocation by its running number, so one past the count so far is the next
    // one: the growth for the fifth byte.
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    EXPECT_EQ(strbuf_append_char(b, 'e', &ctx_), STRBUF_NO_MEMORY);
    host_.faults().fail_alloc_at = 0;
    EXPECT_EQ(text(), "abcd");
    EXPECT_EQ(b->capacity, 4u);

    strbuf_t* other = nullptr;
    host_.faults().fail_alloc_at = host_.allocations() + 2;  // the data block
    EXPECT_EQ(strbuf_create(&other, 8, &ctx_), STRBUF_NO_MEMORY);
    EXPECT_EQ(other, nullptr);
    host_.faults().fail_alloc_at = 0;
}

TEST_F(StrBuf, BadArguments) {
    strbuf_t* none = nullptr;
    EXPECT_EQ(strbuf_create(nullptr, 0, &ctx_), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_create(&none, 0, nullptr), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_clear(nullptr), STRBUF_BAD_ARGS);
    make("abc");
    EXPECT_EQ(strbuf_append_str(b, nullptr, &ctx_), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_append_str(nullptr, "x", &ctx_), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_append_str(b, "", &ctx_), STRBUF_OK);
    EXPECT_EQ(strbuf_append_bytes(b, nullptr, 1, &ctx_), STRBUF_BAD_ARGS);
    EXPECT_EQ(b->length, 3u);
    char out[4];
    uint64_t count = 9;
    // A size of 0 leaves no room even for the terminating NUL.
    EXPECT_EQ(strbuf_copy_out(b, out, 0, &count), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_clear(b), STRBUF_OK);
    EXPECT_EQ(b->length, 0u);
}

TEST_F(StrBuf, AppendsAndCopiesOut) {
    make("0123456789", 4);
    ASSERT_EQ(strbuf_append_bytes(b, "ab", 2, &ctx_), STRBUF_OK);
    EXPECT_EQ(text(), "0123456789ab");

    struct Case {
        uint64_t size, offset, count;
        std::string out;
    };
    // The size includes the terminating NUL, so 5 bytes of room give 4 characters and 1 gives
    // none. From offset 10 of 12 only 2 are left, and an offset at or past the end gives an empty
    // string, not an error.
    const Case cases[] = {
        {5, 0, 4, "0123"}, {1, 0, 0, ""}, {100, 0, 12, "0123456789ab"}, {4, 10, 2, "ab"},
        {100, 12, 0, ""},  {100, 99, 0, ""}, {3, 5, 2, "56"},
    };
    for (const auto& c : cases) {
        std::vector<char> out(c.size, '#');
        uint64_t count = 99;
        ASSERT_EQ(strbuf_copy_out_at(b, out.data(), c.size, c.offset, &count), STRBUF_OK);
        EXPECT_EQ(count, c.count) << c.size << "/" << c.offset;
        EXPECT_EQ(std::string(out.data()), c.out) << c.size << "/" << c.offset;
    }
    char five[5];
    uint64_t count = 0;
    ASSERT_EQ(strbuf_copy_out(b, five, 5, &count), STRBUF_OK);
    EXPECT_EQ(count, 4u);
    EXPECT_STREQ(five, "0123");
}

}  // namespace
