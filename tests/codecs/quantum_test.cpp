/*
 * Decodes Quantum blocks written by the test encoder and compares the window's latest bytes with
 * the plain data. The fixture owns a window and a decoder that writes into it; make must come
 * before decode, and recent reads back the result. Model sizes, history limits and an unusable
 * window are checked too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/quantum.h"
#include "quantum_encoder.h"
#include "support/direct_host.h"

namespace {

using qtmtest::Encoder;
using qtmtest::make_stream;

class Quantum : public ::testing::Test {
protected:
    // Runs after every test, so whatever q and w hold by then is released here before the count of
    // live allocations must be zero.
    void TearDown() override {
        qtm_free(q, dh.ctx());
        EXPECT_EQ(win_free(&w, dh.ctx()), 0);
        EXPECT_EQ(dh.live(), 0u);
    }
    // The window is at least 32768 bytes: 10 bits would give 1024, so it is raised.
    void make(uint32_t bits) {
        ASSERT_EQ(win_init(&w, (1u << bits) < 32768 ? 32768 : 1u << bits, dh.ctx()), 0);
        q = qtm_create(bits, &w, dh.ctx());
        ASSERT_NE(q, nullptr);
    }
    // Only the bit reader restarts per block, matching end_block, which keeps the encoder's
    // models. The decoder holds bare pointers into the input, so it must outlive the call.
    PumpStatus decode(const std::vector<uint8_t>& in, uint32_t n) {
        qtm_reset_bits(q);
        q->in_start = q->in_cursor = in.data();
        q->in_end = in.data() + in.size();
        return qtm_decode(q, n);
    }
    std::vector<uint8_t> recent(uint32_t n) {
        std::vector<uint8_t> v(n);
        EXPECT_EQ(win_copy_recent(&w, v.data(), n, n), 0);
        return v;
    }
    ulmtest::DirectHost dh;
    win_t w{};
    qtm_state_t* q = nullptr;
};

TEST_F(Quantum, BlocksOfLiteralsAndShortMatches) {
    make(15);
    Encoder enc(15);
    std::vector<uint8_t> data;
    // Enough symbols for every model to rescale many times and rebuild.
    make_stream(enc, data, 30000, 0xC0FFEE);
    auto b1 = enc.end_block();
    size_t first = data.size();
    // The same encoder and data go on, so matches here may reach back into the first block.
    make_stream(enc, data, 20000, 0xBEEF);
    auto b2 = enc.end_block();
    ASSERT_EQ(decode(b1, uint32_t(first)), PumpStatus::Ok);
    EXPECT_EQ(q->produced, first);
    EXPECT_EQ(recent(uint32_t(first)), std::vector<uint8_t>(data.begin(), data.begin() + first));
    ASSERT_EQ(decode(b2, uint32_t(data.size() - first)), PumpStatus::Ok);
    EXPECT_EQ(recent(uint32_t(data.size() - first)), std::vector<uint8_t>(data.begin() + first, data.end()));
}

TEST_F(Quantum, ModelSizesFollowTheWindow) {
    make(10);
    EXPECT_EQ(q->pos3.entries, 20u);
    EXPECT_EQ(q->pos4.entries, 20u);
    EXPECT_EQ(q->pos5.entries, 20u);
    // TearDown frees only the last q, so the first goes now.
    qtm_free(q, dh.ctx());
    q = qtm_create(21, &w, dh.ctx());
    ASSERT_NE(q, nullptr);
    // Two slots per window bit, capped at 24 and 36 for the first two models: 21 bits give 42.
    EXPECT_EQ(q->pos3.entries, 24u);
    EXPECT_EQ(q->pos4.entries, 36u);
    EXPECT_EQ(q->pos5.entries, 42u);
    EXPECT_EQ(qtm_create(9, &w, dh.ctx()), nullptr);
    EXPECT_EQ(qtm_create(22, &w, dh.ctx()), nullptr);
}

TEST_F(Quantum, MatchesNeedHistory) {
    make(10);
    Encoder enc(10);
    enc.literal('a');
    enc.match(1, 3);  // slot 0: offset 1
    auto ok = enc.end_block();
    ASSERT_EQ(decode(ok, 4), PumpStatus::Ok);
    EXPECT_EQ(recent(4), (std::vector<uint8_t>{'a', 'a', 'a', 'a'}));

    // Models and window both start over, so 'x' is the only history when offset 4 is asked for.
    qtm_reset(q);
    ASSERT_EQ(win_reset(&w, w.size, dh.ctx()), 0);
    Encoder early(10);
    early.literal('x');
    early.match(4, 3);  // reaches before the first byte
    EXPECT_EQ(decode(early.end_block(), 4), PumpStatus::BadData);

    win_t none{};
    q->window = &none;
    EXPECT_EQ(decode(ok, 4), PumpStatus::Misuse);
    // The local window dies before TearDown, so q must not keep pointing at it.
    q->window = &w;
}

}  // namespace
