/*
 * Tests a ring buffer that keeps the latest bytes of a stream so that earlier output can be
 * repeated by distance and length. Puts and matches both write at position, which returns to 0 at
 * the end of the ring and adds one to wraps. Puts also advance total, the stream length that range
 * checks work from. After each test the fixture frees the window and checks that no host block is
 * still live.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/direct_host.h"
#include "util/window.h"

namespace {

std::vector<uint8_t> seq(uint32_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

class Window : public ::testing::Test {
protected:
    void TearDown() override {
        // Some tests have already freed w or never got its memory, so a free of an empty window
        // has to return 0 too.
        EXPECT_EQ(win_free(&w, dh.ctx()), 0);
        EXPECT_EQ(dh.live(), 0u);
    }
    ulmtest::DirectHost dh;
    win_t w{};
};

TEST_F(Window, PutWrapsAndCounts) {
    ASSERT_EQ(win_init(&w, 8, dh.ctx()), 0);
    auto b = seq(11, 1);
    ASSERT_EQ(win_put(&w, b.data(), 8), 0);
    EXPECT_EQ(w.position, 0u);
    EXPECT_EQ(w.wraps, 1);
    EXPECT_EQ(w.total, 8u);
    ASSERT_EQ(win_put(&w, b.data() + 8, 3), 0);
    EXPECT_EQ(w.position, 3u);
    EXPECT_EQ(w.total, 11u);
    // A put longer than the ring keeps its last size bytes.
    auto big = seq(20, 100);
    ASSERT_EQ(win_put(&w, big.data(), 20), 0);
    // From position 3, 20 bytes end at 23: 23 % 8 = 7, and the end of the ring is passed twice
    // more, taking wraps from 1 to 3.
    EXPECT_EQ(w.position, 7u);
    EXPECT_EQ(w.wraps, 3);
    uint8_t last[8];
    ASSERT_EQ(win_copy_recent(&w, last, 8, 8), 0);
    EXPECT_EQ(0, std::memcmp(last, big.data() + 12, 8));
}

TEST_F(Window, CopyMatchRepeatsAndWraps) {
    ASSERT_EQ(win_init(&w, 16, dh.ctx()), 0);
    uint8_t a = 0x61;
    ASSERT_EQ(win_put(&w, &a, 1), 0);
    // Distance 1 with length 5 overlaps its own output: each byte written is the source of the
    // next, so one 'a' becomes six. Copying the source as one block would read bytes not yet
    // written.
    ASSERT_EQ(win_copy_match(&w, 1, 5), 0);
    uint8_t got[6];
    ASSERT_EQ(win_copy_recent(&w, got, 6, 6), 0);
    EXPECT_EQ(std::string(got, got + 6), "aaaaaa");
    EXPECT_EQ(w.total, 1u);  // matches do not count

    // A pattern copy across the end of the ring and a source in the old part.
    const uint8_t abc[] = {'x', 'y', 'z'};
    ASSERT_EQ(win_put(&w, abc, 3), 0);  // position 9
    ASSERT_EQ(win_copy_match(&w, 3, 10), 0);  // ends at 19 -> 3, one wrap
    EXPECT_EQ(w.position, 3u);
    EXPECT_EQ(w.wraps, 1);
    uint8_t tail[13];
    ASSERT_EQ(win_copy_recent(&w, tail, 13, 13), 0);
    EXPECT_EQ(std::string(tail, tail + 13), "xyzxyzxyzxyzx");
    // Going back 13 from position 3 gives -10, which is index 6 in a ring of 16. Indices 6 to 9
    // hold x, y, z, x.
    ASSERT_EQ(win_copy_match(&w, 13, 4), 0);  // source starts in the older part
    uint8_t four[4];
    ASSERT_EQ(win_copy_recent(&w, four, 4, 4), 0);
    EXPECT_EQ(std::string(four, four + 4), "xyzx");
}

TEST_F(Window, CopyMatchRefusals) {
    ASSERT_EQ(win_copy_match(nullptr, 1, 1), WIN_BAD_ARGS);
    ASSERT_EQ(win_init(&w, 16, dh.ctx()), 0);
    // The limits come from the ring size: a distance of 1 to 16 and a length of up to twice the
    // size, 32. The last call passes although nothing was put yet.
    EXPECT_EQ(win_copy_match(&w, 17, 3), WIN_RANGE);
    EXPECT_EQ(win_copy_match(&w, 0, 3), WIN_RANGE);
    EXPECT_EQ(win_copy_match(&w, 4, 33), WIN_RANGE);
    EXPECT_EQ(win_copy_match(&w, 16, 32), 0);
}

TEST_F(Window, RangeHeldAndWhereItStarts) {
    ASSERT_EQ(win_init(&w, 16, dh.ctx()), 0);
    auto b = seq(40);
    ASSERT_EQ(win_put(&w, b.data(), 40), 0);
    // After 40 bytes the ring holds stream bytes 24 to 39. Byte 24 lies at index 24 % 16 = 8, and
    // byte 32 at index 0.
    EXPECT_EQ(win_range_ok(&w, 24, 16), 1);
    EXPECT_EQ(win_range_ok(&w, 23, 16), 0);  // byte 23 was overwritten
    EXPECT_EQ(win_range_ok(&w, 30, 16), 0);  // not decoded yet
    EXPECT_EQ(win_range_ok(&w, 40, 0), 1);
    EXPECT_EQ(win_range_ok(nullptr, 0, 0), 0);
    // Each held byte of the stream is found where it was put.
    for (uint64_t at = 24; at < 40; ++at) EXPECT_EQ(w.data[win_offset_of(&w, at)], b[at]) << at;
}

TEST_F(Window, ResetKeepsBytesOfSameSize) {
    ASSERT_EQ(win_init(&w, 16, dh.ctx()), 0);
    auto b = seq(5, 7);
    ASSERT_EQ(win_put(&w, b.data(), 5), 0);
    ASSERT_EQ(win_reset(&w, 16, dh.ctx()), 0);
    EXPECT_EQ(w.position, 0u);
    EXPECT_EQ(w.wraps, 0);
    EXPECT_EQ(w.total, 0u);
    EXPECT_EQ(w.data[0], 7);
    ASSERT_EQ(win_reset(&w, 32, dh.ctx()), 0);
    EXPECT_EQ(w.size, 32u);
    EXPECT_EQ(w.data[0], 0);
    // Without memory the old ring stays.
    dh.host().faults().fail_alloc_at = dh.host().allocations() + 1;
    // The new block has to be obtained before the old one is given up, or this failure would lose
    // the ring.
    EXPECT_EQ(win_reset(&w, 64, dh.ctx()), WIN_NO_MEMORY);
    EXPECT_EQ(w.size, 32u);
    ASSERT_NE(w.data, nullptr);
}

TEST_F(Window, NoMemoryIsNotARangeFault) {
    dh.host().faults().fail_alloc_at = dh.host().allocations() + 1;
    EXPECT_EQ(win_init(&w, 16, dh.ctx()), WIN_NO_MEMORY);
    EXPECT_EQ(w.data, nullptr);
}

TEST_F(Window, FreeForgetsTheStream) {
    ASSERT_EQ(win_init(&w, 16, dh.ctx()), 0);
    auto b = seq(16);
    ASSERT_EQ(win_put(&w, b.data(), 16), 0);
    ASSERT_EQ(win_free(&w, dh.ctx()), 0);
    EXPECT_EQ(win_range_ok(&w, 0, 1), 0);
    EXPECT_EQ(win_free(&w, dh.ctx()), 0);
    EXPECT_EQ(win_free(nullptr, dh.ctx()), WIN_BAD_ARGS);
    EXPECT_EQ(win_init(&w, 0, dh.ctx()), WIN_BAD_ARGS);
}

TEST_F(Window, CopyToAnotherWindow) {
    win_t dst{};
    ASSERT_EQ(win_init(&w, 8, dh.ctx()), 0);
    ASSERT_EQ(win_init(&dst, 32, dh.ctx()), 0);
    auto b = seq(12);
    ASSERT_EQ(win_put(&w, b.data(), 12), 0);  // ring holds 8..11 at 0..3, 4..7 at 4..7
    ASSERT_EQ(win_copy_to(&w, 6, 5, &dst), 0);  // indices 6, 7, 0, 1, 2
    EXPECT_EQ(dst.total, 5u);
    EXPECT_EQ(std::vector<uint8_t>(dst.data, dst.data + 5), (std::vector<uint8_t>{6, 7, 8, 9, 10}));
    EXPECT_EQ(win_copy_to(&w, 0, 9, &dst), WIN_BAD_ARGS);
    EXPECT_EQ(win_copy_to(&w, 9, 1, &dst), WIN_BAD_ARGS);
    // A length of 0 succeeds even with an index outside the ring.
    EXPECT_EQ(win_copy_to(&w, 9, 0, &dst), 0);
    // TearDown frees only w, so without this call its live count would not be 0.
    EXPECT_EQ(win_free(&dst, dh.ctx()), 0);
}

}  // namespace
