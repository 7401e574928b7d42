#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/direct_host.h"
#include "util/strbuf.h"

namespace {

class StrBuf : public ulmtest::DirectTest {
protected:
    void TearDown() override {
        strbuf_free(b, &ctx_);
        DirectTest::TearDown();
    }
    std::string text() const { return std::string(reinterpret_cast<const char*>(b->data), b->length); }
    strbuf_t* make(const std::string& s, uint64_t cap = 0) {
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
    // A replacement that would cross the ceiling leaves the buffer alone.
    EXPECT_EQ(strbuf_replace("b", 1, "XY", 2, 0, b, &ctx_), STRBUF_TOO_LARGE);
    EXPECT_EQ(b->data[0x1F00000], 'b');
    // An addition that wraps 64 bits.
    EXPECT_EQ(strbuf_append_bytes(b, "x", UINT64_MAX, &ctx_), STRBUF_OVERFLOW);
}

TEST_F(StrBuf, FailedGrowthLeavesTheBufferAsItWas) {
    ASSERT_EQ(strbuf_create(&b, 4, &ctx_), STRBUF_OK);
    ASSERT_EQ(strbuf_append_str(b, "abcd", &ctx_), STRBUF_OK);
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    EXPECT_EQ(strbuf_append_char(b, 'e', &ctx_), STRBUF_NO_MEMORY);
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    EXPECT_EQ(strbuf_replace("b", 1, "BBB", 3, 0, b, &ctx_), STRBUF_NO_MEMORY);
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
    strbuf_t hollow{};
    EXPECT_EQ(strbuf_append_buf(b, &hollow, &ctx_), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_append_str(b, "", &ctx_), STRBUF_OK);
    uint64_t len = 0;
    EXPECT_EQ(strbuf_length(nullptr, &len), STRBUF_BAD_ARGS);
    ASSERT_EQ(strbuf_length(b, &len), STRBUF_OK);
    EXPECT_EQ(len, 3u);
    char out[4];
    uint64_t count = 9;
    EXPECT_EQ(strbuf_copy_out(b, out, 0, &count), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_replace(nullptr, 1, "x", 1, 0, b, &ctx_), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_replace("a", 1, "x", 1, -1, b, &ctx_), STRBUF_BAD_ARGS);
    EXPECT_EQ(strbuf_replace("a", 0, "x", 1, 0, b, &ctx_), STRBUF_OK);
    EXPECT_EQ(strbuf_clear(b), STRBUF_OK);
    EXPECT_EQ(b->length, 0u);
}

TEST_F(StrBuf, AppendsAndCopiesOut) {
    make("0123456789");
    strbuf_t* other = nullptr;
    ASSERT_EQ(strbuf_create(&other, 2, &ctx_), STRBUF_OK);
    ASSERT_EQ(strbuf_append_str(other, "ab", &ctx_), STRBUF_OK);
    ASSERT_EQ(strbuf_append_buf(b, other, &ctx_), STRBUF_OK);
    strbuf_free(other, &ctx_);
    EXPECT_EQ(text(), "0123456789ab");

    struct Case {
        uint64_t size, offset, count;
        std::string out;
    };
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

TEST_F(StrBuf, Find) {
    make("abcabcab");
    struct Case {
        const char* pattern;
        uint64_t n, start;
        int32_t at;
    };
    const Case cases[] = {
        {"abc", 3, 0, 0}, {"abc", 3, 1, 3},   {"cab", 3, 4, 5},  {"abc", 3, 4, -1}, {"ab", 2, 6, 6},
        {"ab", 2, 7, -1}, {"ab", 2, 8, -1},   {"x", 0, 0, -1},   {"abcabcabc", 9, 0, -1},
        {"b\0", 2, 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(strbuf_find(b, c.pattern, c.n, c.start), c.at) << c.pattern << "@" << c.start;
    EXPECT_EQ(strbuf_find(b, nullptr, 1, 0), -1);
    EXPECT_EQ(strbuf_find(nullptr, "a", 1, 0), -1);
}

TEST_F(StrBuf, Replace) {
    struct Case {
        std::string text, pattern, replacement;
        int32_t start;
        std::string want;
    };
    const Case cases[] = {
        {"xabyab", "ab", "abab", 0, "xababyabab"},  // inserted copies are not searched again
        {"abcXabcYabc", "abc", "", 0, "XY"},
        {"aaaa", "aa", "b", 0, "bb"},
        {"aaaa", "aa", "bc", 0, "bcbc"},
        {"aaaaa", "aa", "a", 0, "aaa"},
        {"abab", "ab", "xyz", 1, "abxyz"},
        {"hello", "zz", "y", 0, "hello"},
        {"hello", "l", "L", 9, "hello"},
        {"a-b-c", "-", "--", 0, "a--b--c"},
    };
    for (const auto& c : cases) {
        strbuf_t* s = nullptr;
        ASSERT_EQ(strbuf_create(&s, c.text.size(), &ctx_), STRBUF_OK);
        ASSERT_EQ(strbuf_append_str(s, c.text.c_str(), &ctx_), STRBUF_OK);
        EXPECT_EQ(strbuf_replace(c.pattern.data(), c.pattern.size(), c.replacement.data(), c.replacement.size(),
                                 c.start, s, &ctx_),
                  STRBUF_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), s->length), c.want) << c.text << " " << c.pattern;
        strbuf_free(s, &ctx_);
    }
}

TEST_F(StrBuf, ReplacingEveryByteOfALargeBufferIsLinear) {
    // A quadratic replace (moving the tail once per occurrence) would take
    // minutes here.
    ASSERT_EQ(strbuf_create(&b, 0, &ctx_), STRBUF_OK);
    std::string many(4u << 20, 'a');
    ASSERT_EQ(strbuf_append_bytes(b, many.data(), many.size(), &ctx_), STRBUF_OK);
    ASSERT_EQ(strbuf_replace("a", 1, "bc", 2, 0, b, &ctx_), STRBUF_OK);
    EXPECT_EQ(b->length, 8u << 20);
    ASSERT_EQ(strbuf_replace("bc", 2, "d", 1, 0, b, &ctx_), STRBUF_OK);
    EXPECT_EQ(text(), std::string(4u << 20, 'd'));
}

}  // namespace
