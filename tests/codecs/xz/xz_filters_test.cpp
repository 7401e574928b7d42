// The filters in front of LZMA2: set-up from a block's filter flags and the
// in-place run over the chain's shared buffer.
#include "codecs/xz/xz_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(XzFilters, ResetTakesOrRefusesTheFlags) {
    const uint8_t one[1] = {255};
    const uint8_t two[2] = {1, 1};
    const uint8_t start2[4] = {2, 0, 0, 0};
    const uint8_t start16[4] = {16, 0, 0, 0};
    struct Case {
        const char* what;
        uint64_t id, props_size;
        const uint8_t* props;
        PumpStatus want;
    } cases[] = {
        {"delta, one byte", 3, 1, one, PumpStatus::Ok},
        {"delta, two bytes", 3, 2, two, PumpStatus::BadHeader},
        {"delta, none", 3, 0, nullptr, PumpStatus::BadHeader},
        {"x86, no start", 4, 0, nullptr, PumpStatus::Ok},
        {"x86, start 2", 4, 4, start2, PumpStatus::Ok},
        {"ARM, start 2", 7, 4, start2, PumpStatus::BadHeader},
        {"ARM-Thumb, start 2", 8, 4, start2, PumpStatus::Ok},
        {"IA-64, start 16", 6, 4, start16, PumpStatus::Ok},
        {"SPARC, two bytes", 9, 2, two, PumpStatus::BadHeader},
        {"id 10", 10, 0, nullptr, PumpStatus::Unsupported},
        {"id 2", 2, 0, nullptr, PumpStatus::Unsupported},
    };
    for (const Case& c : cases) {
        xz_filter_t f;
        std::memset(&f, 0xAB, sizeof f);  // a reused chain slot
        const xz_filter_flags_t flags{c.id, c.props_size, c.props};
        EXPECT_EQ(xz_filter_reset(&f, &flags), c.want) << c.what;
        EXPECT_EQ(f.done, 0u) << c.what;
        EXPECT_FALSE(f.finished) << c.what;
    }
}

TEST(XzFilters, RunConvertsThePrefixMadeFinal) {
    // Delta with property byte 255: distance 256, so the first 256 bytes pass
    // as they are and each later one adds the byte 256 before it.
    {
        const uint8_t prop[1] = {255};
        const xz_filter_flags_t flags{3, 1, prop};
        xz_filter_t f;
        ASSERT_EQ(xz_filter_reset(&f, &flags), PumpStatus::Ok);
        std::vector<uint8_t> buf(300, 1);
        EXPECT_EQ(xz_filter_run(&f, buf.data(), 200), 200u);
        EXPECT_EQ(xz_filter_run(&f, buf.data(), 200), 0u);  // nothing new
        EXPECT_EQ(xz_filter_run(&f, buf.data(), 300), 100u);
        EXPECT_EQ(f.done, 300u);
        EXPECT_EQ(buf[255], 1);
        EXPECT_EQ(buf[256], 2);
        EXPECT_EQ(buf[299], 2);
    }
    // x86: a call opcode in the last 4 bytes may be an instruction still cut
    // by the buffer's end, so it stays unconverted until more bytes come.
    {
        const xz_filter_flags_t flags{4, 0, nullptr};
        xz_filter_t f;
        ASSERT_EQ(xz_filter_reset(&f, &flags), PumpStatus::Ok);
        std::vector<uint8_t> buf = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xE8, 0x10, 0x00, 0x00};
        const uint64_t made = xz_filter_run(&f, buf.data(), buf.size());
        EXPECT_LE(made, 6u);
        EXPECT_EQ(f.done, made);
        buf.insert(buf.end(), {0x00, 0x90, 0x90, 0x90, 0x90, 0x90});
        xz_filter_run(&f, buf.data(), buf.size());
        // The absolute target 0x10 becomes relative to the end of the call
        // (offset 6 + 5): 0x10 - 11 = 5.
        EXPECT_EQ(buf[7], 0x05);
        EXPECT_EQ(buf[8], 0x00);
    }
}

}  // namespace
