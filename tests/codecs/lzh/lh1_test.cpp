/*
 * Checks the adaptive -lh1- decoder by round trip and by hand-picked limits. Lh1Encoder turns
 * known bytes into a stream, drive feeds it to the decoder through lzh_dynamic_decode, and the
 * output is compared with the source. The encoder also records where each symbol ends, which tells
 * the cut-stream test how much output to expect. Decoders are made with the expected output size
 * and freed with the same ctx_.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/lzh/lh1_encoder.h"
#include "codecs/lzh/lz_drive.h"
#include "codecs/lzh/lzh_dynamic.h"
#include "support/direct_host.h"

namespace ulmtest {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(size_t n, uint32_t seed) {
    // The standard fixes mt19937's sequence and no distribution is used, so a seed gives the same
    // bytes everywhere.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Words from a small vocabulary: many matches of all lengths.
Bytes text(size_t n, uint32_t seed) {
    static const char* words[] = {"the ", "archive ", "member ", "window ", "tree ", "adaptive ", "huffman ",
                                  "position ", "\n", "lh1 ", "of ", "and "};
    std::mt19937 rng(seed);
    Bytes b;
    // The inner check cuts the last word short, so the result is exactly n bytes.
    while (b.size() < n)
        for (const char* c = words[rng() % 12]; *c && b.size() < n; ++c) b.push_back(static_cast<uint8_t>(*c));
    return b;
}

class Lh1Decoder : public DirectTest {};

TEST_F(Lh1Decoder, DecodesWhatTheEncoderWrote) {
    struct Case {
        const char* what;
        Bytes data;
        int min_rebuilds;
    };
    Bytes runs;
    for (int i = 0; i < 30; ++i) runs.insert(runs.end(), 200 + i, static_cast<uint8_t>('a' + i % 3));
    Bytes spaces_first(100, ' ');
    spaces_first.push_back('x');
    Bytes far;  // the same 600 random bytes 4 KiB apart, crossing the window's end
    const Bytes block = random_bytes(600, 7);
    far = block;
    // 600 + 3490 puts the second copy at distance 4090, still within the 4096 a match can reach.
    const Bytes filler = random_bytes(3490, 8);
    far.insert(far.end(), filler.begin(), filler.end());
    far.insert(far.end(), block.begin(), block.end());
    Bytes mixed = random_bytes(60000, 9);
    const Bytes words = text(200000, 4);
    mixed.insert(mixed.end(), words.begin(), words.end());
    const std::vector<Case> cases = {
        {"one literal", Bytes{'z'}, 0},
        {"literals only", random_bytes(3000, 1), 0},
        {"long runs: matches of 60", runs, 0},
        {"match into the starting spaces", spaces_first, 0},
        {"matches across the window's wrap", far, 0},
        {"text past 4 KiB", text(20000, 2), 0},
        {"a tree rebuild", random_bytes(40000, 3), 1},
        {"several rebuilds, with matches", mixed, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lh1Encoder enc;
        enc.encode(c.data);
        // Proves the data really reaches a rebuild. The root's count starts at 314 and grows by
        // one per symbol, so the first rebuild comes at symbol 32,455; 40,000 random bytes, nearly
        // all literals, pass that.
        EXPECT_GE(enc.rebuilds(), c.min_rebuilds);
        // The whole stream at once, then 1000-byte pieces, which make longer streams stop and
        // resume between refills.
        for (size_t piece : {SIZE_MAX, size_t{1000}}) {
            lhd_decoder_t* d = lzh_dynamic_create(c.data.size(), &ctx_);
            ASSERT_NE(d, nullptr);
            Bytes out;
            EXPECT_EQ(drive(d, lzh_dynamic_decode, enc.bytes(), &out, piece), PumpStatus::End);
            EXPECT_TRUE(out == c.data) << "sizes " << out.size() << " " << c.data.size();
            lzh_dynamic_free(d, &ctx_);
        }
    }
}

TEST_F(Lh1Decoder, LongestMatchesAndFarthestDistance) {
    // 'q', a run of 60 at distance 1, then 60 bytes from 4,096 back.
    Bytes data(61, 'q');
    Lh1Encoder enc;
    enc.literal('q');
    // Length 60 is symbol 313, the last of the alphabet.
    enc.match(60, 1);
    // Distance 4096 gives position 4095, whose upper six bits are 63, the last position code.
    enc.match(60, 4096);  // before the start: spaces
    data.insert(data.end(), 60, ' ');
    lhd_decoder_t* d = lzh_dynamic_create(data.size(), &ctx_);
    Bytes out;
    EXPECT_EQ(drive(d, lzh_dynamic_decode, enc.bytes(), &out), PumpStatus::End);
    EXPECT_EQ(out, data);
    lzh_dynamic_free(d, &ctx_);
}

TEST_F(Lh1Decoder, StreamCutShortKeepsWhatDecoded) {
    const Bytes data = text(6000, 5);
    Lh1Encoder enc;
    enc.encode(data);
    const Bytes full = enc.bytes();
    // Even the longest cut loses the final symbol, since the last byte always holds its last bit.
    for (size_t keep : {size_t{0}, size_t{1}, full.size() / 3, full.size() - 1}) {
        SCOPED_TRACE(keep);
        // Every symbol whose bits all arrived decodes; the one cut does not.
        uint64_t expect = 0;
        // Marks rise in bit_end, so the last one that fits wins.
        for (const auto& m : enc.marks())
            if (m.bit_end <= keep * 8) expect = m.produced;
        lhd_decoder_t* d = lzh_dynamic_create(data.size(), &ctx_);
        Bytes out;
        EXPECT_EQ(drive(d, lzh_dynamic_decode, Bytes(full.begin(), full.begin() + static_cast<long>(keep)), &out),
                  PumpStatus::Truncated);
        EXPECT_EQ(out.size(), expect);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
        lzh_dynamic_free(d, &ctx_);
    }
}

}  // namespace
}  // namespace ulmtest
