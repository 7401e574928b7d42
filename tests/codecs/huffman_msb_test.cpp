#include <gtest/gtest.h>

#include <vector>

#include "codecs/huffman_msb.h"

namespace {

constexpr uint32_t kCap = 1024 + 20 * 64;

TEST(HuffmanMsb, CompleteIncompleteAndEmpty) {
    uint32_t table[kCap];
    const uint8_t complete[] = {1, 2, 3, 3};
    EXPECT_EQ(huff_make_table(4, 10, complete, table, kCap), PumpStatus::Ok);
    EXPECT_EQ(table[0] >> 8, 0u);     // code 0
    EXPECT_EQ(table[512] >> 8, 1u);   // code 10
    EXPECT_EQ(table[768] >> 8, 2u);   // code 110
    EXPECT_EQ(table[1023] >> 8, 3u);  // code 111
    const uint8_t incomplete[] = {1, 2, 0, 0};
    EXPECT_EQ(huff_make_table(4, 10, incomplete, table, kCap), PumpStatus::BadTable);
    const uint8_t none[] = {0, 0, 0, 0};
    EXPECT_EQ(huff_make_table(4, 10, none, table, kCap), PumpStatus::Ok);
    EXPECT_EQ(table[0], 0u);
    const uint8_t too_long[] = {17, 1};
    EXPECT_EQ(huff_make_table(2, 10, too_long, table, kCap), PumpStatus::BadTable);
}

TEST(HuffmanMsb, TwoOneBitCodesSplitTheTable) {
    uint32_t table[256];
    const uint8_t lens[] = {1, 1};
    ASSERT_EQ(huff_make_table(2, 8, lens, table, 256), PumpStatus::Ok);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(table[i], 0u << 8 | 1u) << i;
    for (uint32_t i = 128; i < 256; ++i) EXPECT_EQ(table[i], 1u << 8 | 1u) << i;
}

// Over-full codes are refused whatever their shape, including sets whose
// Kraft sum wraps to a whole number when counted in 16 bits.
TEST(HuffmanMsb, OverFullCodesAreRefused) {
    uint32_t table[kCap];
    const std::vector<std::vector<uint8_t>> cases = {
        {1, 1, 1},
        {1, 2, 2, 2},
        std::vector<uint8_t>(3, 1),
        std::vector<uint8_t>(4, 1),  // sum 2: a multiple of the space
        std::vector<uint8_t>(510, 8),
    };
    for (const auto& lens : cases)
        EXPECT_EQ(huff_make_table(static_cast<uint32_t>(lens.size()), 8, lens.data(), table, kCap),
                  PumpStatus::BadTable)
            << lens.size();
}

TEST(HuffmanMsb, LongCodesGoToSubTables) {
    uint32_t table[kCap];
    uint8_t deep[17];
    for (int i = 0; i < 16; ++i) deep[i] = static_cast<uint8_t>(i + 1);
    deep[16] = 16;
    ASSERT_EQ(huff_make_table(17, 10, deep, table, kCap), PumpStatus::Ok);
    // Symbol k (k < 16) has the code of k ones and a zero; 15 and 16 are the
    // two 16-bit codes 1..10 and 1..11.
    for (uint32_t k = 0; k < 16; ++k) {
        uint32_t top = (0xFFFFu << (16 - k)) & 0xFFFF;
        uint32_t e = huff_entry(table, 10, top);
        EXPECT_EQ(e >> 8, k) << k;
        EXPECT_EQ(e & HUFM_LEN_MASK, k + 1) << k;
    }
    EXPECT_EQ(huff_entry(table, 10, 0xFFFF) >> 8, 16u);
    // Sub-tables that would pass the capacity are refused.
    EXPECT_EQ(huff_make_table(17, 10, deep, table, 1024 + 32), PumpStatus::BadTable);
}

TEST(HuffmanMsb, SingleSymbolUsesNoBits) {
    uint32_t table[256];
    huff_fill_single(table, 8, 7);
    EXPECT_EQ(huff_entry(table, 8, 0x1234), 7u << 8 | HUFM_SINGLE);
    EXPECT_EQ(huff_entry(table, 8, 0x1234) & HUFM_LEN_MASK, 0u);
}

}  // namespace
