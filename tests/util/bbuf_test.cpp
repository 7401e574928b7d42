/*
 * Exercises the checked byte buffer from both sides of its range rule: accesses that just fit,
 * accesses that run past the end, and offsets whose sum with the length wraps around 64 bits. A
 * failing access sets an error flag on the buffer that stays set, so most tests build a new buffer
 * for each failure they look at. Buffers come from a helper that fills them with a known pattern
 * and lists them for the teardown to free.
 */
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
        // The frees go through ctx_, so they come before the base class's own teardown.
        for (auto* b : bufs) bbuf_free(b, &ctx_);
        DirectTest::TearDown();
    }
    // A buffer holding bytes 0, 1, 2, ... (mod 256).
    bbuf_t* make(uint64_t n) {
        bbuf_t* b = bbuf_create(n, &ctx_);
        EXPECT_NE(b, nullptr);
        for (uint64_t i = 0; i < n; ++i) b->data[i] = static_cast<uint8_t>(i);
        // Listed here, the buffer belongs to the teardown; a test must not free it itself.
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

// A byte at offset read back through the checked read.
uint8_t at(bbuf_t* b, uint64_t offset) {
    uint8_t v = 0;
    bbuf_read(b, offset, &v, 1);
    return v;
}

TEST_F(BBuf, RangeRuleAndStickyFlag) {
    bbuf_t* b = make(100);
    uint8_t four[4] = {};
    // 96 + 4 is exactly 100, the last range that fits; 97 + 4 below is one byte too far.
    bbuf_read(b, 96, four, 4);
    EXPECT_EQ(four[3], 99);
    EXPECT_EQ(bbuf_error(b), 0);
    bbuf_read(b, 97, four, 4);
    EXPECT_EQ(bbuf_error(b), 1);
    // In-range reads still work; the flag stays.
    EXPECT_EQ(at(b, 5), 5u);
    EXPECT_EQ(bbuf_error(b), 1);
    // Once the flag is set bbuf_size answers 0, while the size field keeps its 100 (checked
    // below).
    EXPECT_EQ(bbuf_size(b), 0u);

    struct Case {
        const char* what;
        void (*op)(bbuf_t*);
    };
    // Two cases wrap: UINT64_MAX - 1 + 3 comes to 1 and 1 + UINT64_MAX to 0, so a plain offset +
    // length <= size test would let them through.
    const Case failing[] = {
        {"read at size", [](bbuf_t* b) { (void)at(b, 100); }},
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
    // A write of no bytes at the very end is in range, unlike bbuf_ptr with a length of 0.
    bbuf_write(ok, 100, "", 0);
    EXPECT_EQ(bbuf_error(ok), 0);
    EXPECT_EQ(bbuf_size(ok), 100u);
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
    // The 0xFF bytes left above must be gone: scratch is cleared for each failing request.
    uint8_t* again = bbuf_ptr(b, 20, BBUF_SCRATCH_SIZE);
    ASSERT_EQ(again, b->scratch);
    for (uint64_t i = 0; i < BBUF_SCRATCH_SIZE; ++i) ASSERT_EQ(again[i], 0) << i;
    // Larger failing requests answer null rather than too small a scratch.
    EXPECT_EQ(bbuf_ptr(b, 20, BBUF_SCRATCH_SIZE + 1), nullptr);
    EXPECT_EQ(bbuf_ptr(b, 4, 8), b->data + 4);
}

TEST_F(BBuf, EmptyAndRefusedBuffers) {
    // An empty buffer holds no block: every access fails.
    bbuf_t* e = bbuf_create_empty(&ctx_);
    ASSERT_NE(e, nullptr);
    bufs.push_back(e);
    EXPECT_EQ(bbuf_size(e), 0u);
    EXPECT_EQ(bbuf_error(e), 0);
    EXPECT_EQ(bbuf_ptr(e, 0, 1), e->scratch);
    EXPECT_EQ(bbuf_error(e), 1);

    EXPECT_EQ(bbuf_create(0, &ctx_), nullptr);
    EXPECT_EQ(bbuf_create(4, nullptr), nullptr);
    EXPECT_EQ(bbuf_create_empty(nullptr), nullptr);
    EXPECT_EQ(bbuf_error(nullptr), 1);
    EXPECT_EQ(bbuf_size(nullptr), 0u);
    // The block not had: nothing is left allocated.
    const uint64_t live = host_.live_allocations();
    // The second allocation from here fails, so the first has succeeded and must be given back.
    host_.faults().fail_alloc_at = host_.allocations() + 2;
    EXPECT_EQ(bbuf_create(16, &ctx_), nullptr);
    host_.faults().fail_alloc_at = 0;
    EXPECT_EQ(host_.live_allocations(), live);
}

}  // namespace
