#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/direct_host.h"
#include "util/bbuf.h"

namespace {

class BBuf : public ulmtest::DirectTest {
protected:
    void TearDown() override {
        for (auto* b : bufs) bbuf_free(b, &ctx_);
        DirectTest::TearDown();
    }
    // A buffer holding bytes 0, 1, 2, ... (mod 256).
    bbuf_t* make(uint64_t n) {
        bbuf_t* b = bbuf_create(n, &ctx_);
        EXPECT_NE(b, nullptr);
        for (uint64_t i = 0; i < n; ++i) b->data[i] = static_cast<uint8_t>(i);
        bufs.push_back(b);
        return b;
    }
    bbuf_t* text(const std::string& s) {
        bbuf_t* b = make(s.size());
        std::memcpy(b->data, s.data(), s.size());
        return b;
    }
    std::vector<bbuf_t*> bufs;
};

TEST_F(BBuf, RangeRuleAndStickyFlag) {
    bbuf_t* b = make(100);
    EXPECT_EQ(bbuf_get_u32(b, 96), 0x63626160u);
    EXPECT_EQ(bbuf_error(b), 0);
    EXPECT_EQ(bbuf_get_u32(b, 97), 0u);
    EXPECT_EQ(bbuf_error(b), 1);
    // In-range reads still work; the flag stays.
    EXPECT_EQ(bbuf_get_u8(b, 5), 5u);
    EXPECT_EQ(bbuf_error(b), 1);
    EXPECT_EQ(bbuf_size(b), 0u);

    struct Case {
        const char* what;
        void (*op)(bbuf_t*);
    };
    const Case failing[] = {
        {"u8 at size", [](bbuf_t* b) { (void)bbuf_get_u8(b, 100); }},
        {"set at size", [](bbuf_t* b) { bbuf_set_u8(b, 100, 1); }},
        {"write wraps", [](bbuf_t* b) { bbuf_write(b, UINT64_MAX - 1, "abc", 3); }},
        {"write past", [](bbuf_t* b) { bbuf_write(b, 98, "abc", 3); }},
        {"read wraps", [](bbuf_t* b) { char d[4]; bbuf_read(b, 1, d, UINT64_MAX); }},
        {"ptr of 0 bytes", [](bbuf_t* b) { (void)bbuf_ptr(b, 0, 0); }},
        {"ptr past", [](bbuf_t* b) { (void)bbuf_ptr(b, 99, 2); }},
    };
    for (const auto& c : failing) {
        bbuf_t* fresh = make(100);
        c.op(fresh);
        EXPECT_EQ(bbuf_error(fresh), 1) << c.what;
        EXPECT_EQ(fresh->size, 100u) << c.what;
    }
    bbuf_t* ok = make(100);
    bbuf_write(ok, 97, "abc", 3);
    char out[3];
    bbuf_read(ok, 97, out, 3);
    EXPECT_EQ(std::string(out, 3), "abc");
    bbuf_set_u8(ok, 0, 0xEE);
    EXPECT_EQ(bbuf_get_u8(ok, 0), 0xEEu);
    bbuf_write(ok, 100, "", 0);
    EXPECT_EQ(bbuf_error(ok), 0);
    EXPECT_EQ(bbuf_size(ok), 100u);
    bbuf_zero(ok);
    EXPECT_EQ(bbuf_get_u32(ok, 96), 0u);
    EXPECT_EQ(bbuf_error(ok), 0);
}

TEST_F(BBuf, ScratchIsTheBuffersOwnAndZeroed) {
    bbuf_t* b = make(16);
    const uint64_t size_before = b->size;
    uint8_t* p = bbuf_ptr(b, 10, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, b->scratch);
    // Writing through it cannot change the buffer's record.
    std::memset(p, 0xFF, 8);
    EXPECT_EQ(b->size, size_before);
    uint8_t* again = bbuf_ptr(b, 20, BBUF_SCRATCH_SIZE);
    ASSERT_EQ(again, b->scratch);
    for (uint64_t i = 0; i < BBUF_SCRATCH_SIZE; ++i) ASSERT_EQ(again[i], 0) << i;
    // Larger failing requests answer null rather than too small a scratch.
    EXPECT_EQ(bbuf_ptr(b, 20, BBUF_SCRATCH_SIZE + 1), nullptr);
    EXPECT_EQ(bbuf_ptr(b, 4, 8), b->data + 4);
}

TEST_F(BBuf, DetachMoveResize) {
    bbuf_t* b = make(10);
    uint8_t* data = bbuf_detach(b);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[9], 9);
    host_free(data, &ctx_);
    EXPECT_EQ(bbuf_is_released(b), 1);
    EXPECT_EQ(bbuf_get_u8(b, 0), 0u);
    EXPECT_EQ(bbuf_error(b), 1);
    EXPECT_EQ(bbuf_detach(b), nullptr);

    bbuf_t* src = make(1000);
    bbuf_t* dst = bbuf_create_empty(&ctx_);
    ASSERT_NE(dst, nullptr);
    bufs.push_back(dst);
    EXPECT_EQ(bbuf_is_released(dst), 1);
    bbuf_move(src, dst, 100, &ctx_);
    EXPECT_EQ(bbuf_size(dst), 100u);
    EXPECT_EQ(bbuf_get_u8(dst, 99), 99u);
    EXPECT_EQ(bbuf_is_released(src), 1);
    EXPECT_EQ(bbuf_error(src), 0);
    // A released source cannot move again.
    bbuf_move(src, dst, 0, &ctx_);
    EXPECT_EQ(bbuf_error(src), 1);
    EXPECT_EQ(bbuf_size(dst), 100u);

    // The shrink fails: the destination is left empty and flagged, the source keeps its data.
    bbuf_t* src2 = make(50);
    bbuf_t* dst2 = make(5);
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    bbuf_move(src2, dst2, 10, &ctx_);
    host_.faults().fail_alloc_at = 0;
    EXPECT_EQ(bbuf_error(dst2), 1);
    EXPECT_EQ(dst2->data, nullptr);
    EXPECT_EQ(bbuf_size(src2), 50u);
    EXPECT_EQ(bbuf_get_u8(src2, 49), 49u);
    // A destination in error takes nothing.
    bbuf_move(src2, dst2, 0, &ctx_);
    EXPECT_EQ(bbuf_size(src2), 50u);

    bbuf_t* r = make(8);
    ASSERT_EQ(bbuf_resize(r, 16, &ctx_), r);
    EXPECT_EQ(bbuf_get_u8(r, 7), 7u);
    EXPECT_EQ(bbuf_size(r), 16u);
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    EXPECT_EQ(bbuf_resize(r, 32, &ctx_), nullptr);
    host_.faults().fail_alloc_at = 0;
    EXPECT_EQ(bbuf_error(r), 1);
    EXPECT_EQ(r->size, 16u);
    EXPECT_EQ(bbuf_resize(r, 4, &ctx_), nullptr);  // already in error

    bbuf_t* z = make(8);
    ASSERT_EQ(bbuf_resize(z, 0, &ctx_), z);
    EXPECT_EQ(z->data, nullptr);
    EXPECT_EQ(bbuf_get_u8(z, 0), 0u);
    EXPECT_EQ(bbuf_error(z), 1);

    EXPECT_EQ(bbuf_create(0, &ctx_), nullptr);
    EXPECT_EQ(bbuf_create(4, nullptr), nullptr);
    bbuf_t* old = bbuf_create(4, &ctx_);
    EXPECT_EQ(bbuf_recreate(old, 4, nullptr), nullptr);
    bbuf_t* fresh = bbuf_recreate(old, 12, &ctx_);
    ASSERT_NE(fresh, nullptr);
    bufs.push_back(fresh);
    EXPECT_EQ(bbuf_size(fresh), 12u);
}

TEST_F(BBuf, CompareStrings) {
    struct Case {
        std::string buf, s;
        uint64_t offset, n;
        bool nocase;
        int want;
        int error;
    };
    const Case cases[] = {
        {"abd", "abc", 0, 3, false, -1, 0},
        {"abb", "abc", 0, 3, false, 1, 0},
        {std::string("ab\0x", 4), "abc", 0, 3, false, 0, 0},  // the buffer's zero ends it
        {"abcdef", "ab", 0, 6, false, 0, 0},                   // the string's zero ends it
        {"abc", "abc", 0, 3, false, 0, 0},
        {"xxabc", "abc", 2, 3, false, 0, 0},
        {"ab", "abc", 0, 3, false, -1, 1},  // runs past the end
        {"ab", "abc", 5, 1, false, -1, 1},
        {"\x80", "a", 0, 1, false, 1, 0},  // signed: 0x80 is below 'a'
        {"HeLLo", "hello", 0, 5, false, 1, 0},
        {"HeLLo", "hello", 0, 5, true, 0, 0},
        {"Hello", "help", 0, 4, true, 1, 0},
        {"abc", "xyz", 0, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        bbuf_t* b = text(c.buf);
        int got = c.nocase ? bbuf_compare_str_nocase(b, c.offset, c.s.c_str(), c.n)
                           : bbuf_compare_str(b, c.offset, c.s.c_str(), c.n);
        EXPECT_EQ(got, c.want) << c.buf << " vs " << c.s;
        EXPECT_EQ(bbuf_error(b), c.error) << c.buf << " vs " << c.s;
    }
    bbuf_t* b = text("abc");
    (void)bbuf_get_u8(b, 3);
    EXPECT_EQ(bbuf_compare_str(b, 0, "abc", 3), -1);  // a set flag answers -1
    EXPECT_EQ(bbuf_compare_str(text("abc"), 0, nullptr, 3), -1);
}

TEST_F(BBuf, Views) {
    bbuf_t* b = make(100);
    bbuf_view_t* v = bbuf_view_create(b, 10, 20, &ctx_);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(bbuf_view_ptr(v, 0, 20), b->data + 10);
    EXPECT_EQ(bbuf_view_ptr(v, 19, 1)[0], 29);
    EXPECT_EQ(bbuf_view_error(v), 0);
    EXPECT_EQ(bbuf_view_ptr(v, 19, 2), b->scratch);
    EXPECT_EQ(bbuf_view_error(v), 1);
    bbuf_view_free(v, &ctx_);

    bbuf_t* c = make(100);
    EXPECT_EQ(bbuf_view_create(c, 100, 0, &ctx_), nullptr);
    EXPECT_EQ(bbuf_error(c), 1);
    bbuf_t* d = make(100);
    EXPECT_EQ(bbuf_view_create(d, 90, 11, &ctx_), nullptr);
    EXPECT_EQ(bbuf_error(d), 1);

    // The buffer shrinks under a view: the view no longer reaches past it.
    bbuf_t* e = make(100);
    bbuf_view_t* w = bbuf_view_create(e, 50, 50, &ctx_);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(bbuf_resize(e, 60, &ctx_), e);
    EXPECT_EQ(bbuf_view_ptr(w, 5, 5), e->data + 55);
    EXPECT_EQ(bbuf_view_ptr(w, 5, 10), e->scratch);
    EXPECT_EQ(bbuf_view_error(w), 1);
    bbuf_view_free(w, &ctx_);
}

TEST_F(BBuf, ElementArrays) {
    barray_t* a = barray_create(10, 8, &ctx_);
    ASSERT_NE(a, nullptr);
    for (uint64_t i = 0; i < 10; ++i) std::memset(barray_at(a, i), static_cast<int>(i), 8);
    EXPECT_EQ(barray_error(a), 0);
    barray_t* s = barray_resize(a, 5, &ctx_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(barray_count(s), 5u);
    for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(static_cast<uint8_t*>(barray_at(s, i))[7], i);
    EXPECT_EQ(barray_at(s, 5), nullptr);
    EXPECT_EQ(barray_error(s), 1);
    EXPECT_EQ(barray_count(s), 0u);
    EXPECT_EQ(barray_at(s, 0), nullptr);  // in error

    barray_t* g = barray_create(2, 4, &ctx_);
    ASSERT_NE(g, nullptr);
    std::memcpy(barray_at(g, 1), "wxyz", 4);
    host_.faults().fail_alloc_at = host_.allocations() + 2;
    EXPECT_EQ(barray_resize(g, 3, &ctx_), nullptr);  // the old one stays
    host_.faults().fail_alloc_at = 0;
    barray_t* g3 = barray_resize(g, 3, &ctx_);
    ASSERT_NE(g3, nullptr);
    EXPECT_EQ(std::memcmp(barray_at(g3, 1), "wxyz", 4), 0);

    // A count times size that wraps is refused, not allocated short.
    EXPECT_EQ(barray_create(UINT64_MAX / 4 + 2, 4, &ctx_), nullptr);
    EXPECT_EQ(barray_create(1ull << 33, 1ull << 31, &ctx_), nullptr);
    EXPECT_EQ(barray_create(1, 1, nullptr), nullptr);
    EXPECT_EQ(barray_error(nullptr), 1);
    EXPECT_EQ(barray_count(nullptr), 0u);
    barray_free(s, &ctx_);
    barray_free(g3, &ctx_);
}

}  // namespace
