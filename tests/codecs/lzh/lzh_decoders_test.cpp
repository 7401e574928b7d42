#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/lzh/lzh_lzss.h"
#include "codecs/lzh/lzh_static.h"
#include "codecs/lzh/lz_drive.h"
#include "codecs/lzh/msb_writer.h"
#include "support/direct_host.h"

namespace ulmtest {
namespace {

using Bytes = std::vector<uint8_t>;

// One block of the static format with a literal/length code of 2 codes of 8
// bits (symbols 0 and 1) and 508 of 9 bits, sent through a pre-tree of two
// one-bit codes (lengths 8 and 9). `count` is the 9-bit length count; the
// position code is the single symbol 0 (distance 1).
Bytes static_block(uint32_t count, uint32_t pbit, const std::vector<uint32_t>& symbols) {
    MsbWriter w;
    w.put(static_cast<uint32_t>(symbols.size()), 16);
    w.put(12, 5);                                   // pre-tree lengths 0..11
    for (int i = 0; i < 3; ++i) w.put(0, 3);
    w.put(0, 2);                                    // no further zeros
    for (int i = 3; i < 10; ++i) w.put(0, 3);
    w.put(1, 3);                                    // symbol 10: length 8
    w.put(1, 3);                                    // symbol 11: length 9
    w.put(count, 9);
    for (uint32_t i = 0; i < 510; ++i) w.put(i < 2 ? 0 : 1, 1);
    w.put(0, pbit);                                 // one position symbol:
    w.put(0, pbit);                                 // 0
    for (uint32_t s : symbols) {
        // Canonical codes: symbols 0 and 1 are 0000000x; symbol k >= 2 is
        // the 9-bit 4 + k - 2.
        if (s < 2)
            w.put(s, 8);
        else
            w.put(4 + s - 2, 9);
    }
    return w.bytes();
}

class LzhDecoders : public DirectTest {};

TEST_F(LzhDecoders, StaticBlockAndLengthCountOf511) {
    // 'A', then a 3-byte match at distance 1. A count of 511 must stop at
    // the 510 lengths the alphabet has.
    for (uint32_t count : {510u, 511u}) {
        lhs_params_t prm;
        ASSERT_TRUE(lhs_params_lzh('5', &prm));
        lhs_decoder_t* d = lzh_static_create(&prm, 4, &ctx_);
        ASSERT_NE(d, nullptr);
        Bytes out;
        EXPECT_EQ(drive(d, lzh_static_decode, static_block(count, 4, {'A', 256}), &out), PumpStatus::End) << count;
        EXPECT_EQ(std::string(out.begin(), out.end()), "AAAA") << count;
        lzh_static_free(d, &ctx_);
    }
}

TEST_F(LzhDecoders, StaticMatchBeforeTheStartCopiesThePresetFill) {
    // lh6: a match at the very start reads the window's spaces; ARJ's
    // window starts zeroed.
    lhs_params_t lh6;
    ASSERT_TRUE(lhs_params_lzh('6', &lh6));
    struct Case {
        lhs_params_t prm;
        uint8_t fill;
    };
    for (const Case& c : {Case{lh6, ' '}, Case{LHS_ARJ, 0}}) {
        lhs_decoder_t* d = lzh_static_create(&c.prm, 3, &ctx_);
        ASSERT_NE(d, nullptr);
        Bytes out;
        EXPECT_EQ(drive(d, lzh_static_decode, static_block(510, c.prm.pbit, {256}), &out), PumpStatus::End);
        EXPECT_EQ(out, Bytes(3, c.fill));
        lzh_static_free(d, &ctx_);
    }
}

TEST_F(LzhDecoders, StaticRefusesOverFullAndCutStreams) {
    lhs_params_t prm;
    ASSERT_TRUE(lhs_params_lzh('5', &prm));
    // A pre-tree of three one-bit codes.
    MsbWriter w;
    w.put(1, 16);
    w.put(3, 5);
    for (int i = 0; i < 3; ++i) w.put(1, 3);
    w.put(0, 2);
    w.put(0, 16);
    lhs_decoder_t* d = lzh_static_create(&prm, 10, &ctx_);
    Bytes out;
    EXPECT_EQ(drive(d, lzh_static_decode, w.bytes(), &out), PumpStatus::BadTable);
    lzh_static_free(d, &ctx_);

    // A good block cut inside its symbols keeps what decoded.
    Bytes block = static_block(510, 4, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    block.resize(block.size() - 3);
    d = lzh_static_create(&prm, 8, &ctx_);
    out.clear();
    EXPECT_EQ(drive(d, lzh_static_decode, block, &out), PumpStatus::Truncated);
    EXPECT_EQ(d->cut_in, LHS_CUT_SYMBOL);
    EXPECT_EQ(std::string(out.begin(), out.end()).substr(0, 3), "ABC");
    EXPECT_LT(out.size(), 8u);
    lzh_static_free(d, &ctx_);
}

TEST_F(LzhDecoders, ZooStreamsEndOnAZeroBlockCount) {
    Bytes s = static_block(510, 4, {'x', 'y'});
    s.push_back(0);
    s.push_back(0);
    s.push_back(0);
    lhs_decoder_t* d = lzh_static_create(&LHS_ZOO, UINT64_MAX, &ctx_);
    Bytes out;
    EXPECT_EQ(drive(d, lzh_static_decode, s, &out), PumpStatus::End);
    EXPECT_EQ(std::string(out.begin(), out.end()), "xy");
    lzh_static_free(d, &ctx_);
    // A first block count of 0: nothing, and success.
    d = lzh_static_create(&LHS_ZOO, UINT64_MAX, &ctx_);
    out.clear();
    EXPECT_EQ(drive(d, lzh_static_decode, Bytes{0, 0, 0}, &out), PumpStatus::End);
    EXPECT_TRUE(out.empty());
    lzh_static_free(d, &ctx_);
}

// -lz5-: flag bytes, lowest bit first; 1 a literal, 0 a two-byte match at an
// absolute window position.
TEST_F(LzhDecoders, Lz5LiteralsAndMatchesIntoThePreset) {
    // "ab", then a match at 4078 (the first byte written) of 4 bytes, then
    // 3 bytes from 3400: the rising run 0..255 starts at 3328.
    const Bytes stream = {0x03, 'a', 'b', 0xEE, 0xF1, 0x48, 0xD0};
    lzss_decoder_t* d = lzh_lzss_create('5', 9, &ctx_);
    Bytes out;
    EXPECT_EQ(drive(d, lzh_lzss_decode, stream, &out), PumpStatus::End);
    EXPECT_EQ(out, (Bytes{'a', 'b', 'a', 'b', 'a', 'b', 72, 73, 74}));
    lzh_lzss_free(d, &ctx_);

    // Cut short: the bytes made are kept and the cut is reported.
    d = lzh_lzss_create('5', 20, &ctx_);
    out.clear();
    EXPECT_EQ(drive(d, lzh_lzss_decode, stream, &out), PumpStatus::Truncated);
    EXPECT_EQ(out.size(), 9u);
    lzh_lzss_free(d, &ctx_);
}

TEST_F(LzhDecoders, LzsBitFlagsAndWindowWrap) {
    // 1 + 8 bits a literal; 0 + 11-bit position + 4-bit length - 2.
    MsbWriter w;
    w.put(1, 1);
    w.put('q', 8);
    w.put(0, 1);
    w.put(2031, 11);  // the first byte written
    w.put(15, 4);     // 17 bytes
    lzss_decoder_t* d = lzh_lzss_create('s', 18, &ctx_);
    Bytes out;
    // Fed a byte at a time: the decoder waits for input between steps.
    EXPECT_EQ(drive(d, lzh_lzss_decode, w.bytes(), &out, 1), PumpStatus::End);
    EXPECT_EQ(out, Bytes(18, 'q'));
    lzh_lzss_free(d, &ctx_);
    EXPECT_EQ(lzh_lzss_create('x', 1, &ctx_), nullptr);
}

}  // namespace
}  // namespace ulmtest
