#include <gtest/gtest.h>

#include <vector>

#include "util/crc.h"

TEST(Crc, KnownVectors) {
    const char* s = "123456789";
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, s, 9), 0xCBF43926u);
    EXPECT_EQ(crc16_update(0, s, 9), 0xBB3D);
    EXPECT_EQ(~crc32_update(crc32_update(0xFFFFFFFFu, s, 4), s + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc16_update(0x1234, s, 0), 0x1234);
    // CRC-64 as xz stores it: eight bytes folded at once, then the tail;
    // pieces of four and five take only the byte loop.
    EXPECT_EQ(~crc64_update(~0ull, s, 9), 0x995DC9BBDF1939FAull);
    EXPECT_EQ(~crc64_update(crc64_update(~0ull, s, 4), s + 4, 5), 0x995DC9BBDF1939FAull);
}

// Long pieces take the folding loops where the processor has them: every
// length around their runs of 64 bytes, at every alignment, and a register
// carried in, against the bytewise definition (CRC-32 and xz's CRC-64).
TEST(Crc, LongPiecesMatchTheBitwiseDefinition) {
    std::vector<uint8_t> data(1500);
    uint32_t seed = 12345;
    for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    auto bitwise = [](auto crc, auto poly, const uint8_t* p, size_t n) {
        while (n--) {
            crc ^= *p++;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? poly : 0);
        }
        return crc;
    };
    constexpr uint32_t kPoly32 = 0xEDB88320u;
    constexpr uint64_t kPoly64 = 0xC96C5795D7870F42ull;
    for (size_t start : {0u, 1u, 7u}) {
        for (size_t n : {255u, 256u, 257u, 319u, 320u, 321u, 1000u, 1493u}) {
            const uint8_t* p = data.data() + start;
            EXPECT_EQ(crc32_update(0xFFFFFFFFu, p, n), bitwise(0xFFFFFFFFu, kPoly32, p, n)) << start << " " << n;
            EXPECT_EQ(crc32_update(0x12345678u, p, n), bitwise(0x12345678u, kPoly32, p, n)) << start << " " << n;
            EXPECT_EQ(crc64_update(~0ull, p, n), bitwise(~0ull, kPoly64, p, n)) << start << " " << n;
            EXPECT_EQ(crc64_update(0x0123456789ABCDEFull, p, n), bitwise(0x0123456789ABCDEFull, kPoly64, p, n))
                << start << " " << n;
        }
    }
}

#include "util/le.h"

TEST(LittleEndian, UnalignedReads) {
    alignas(8) uint8_t buf[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(rd_u32le(buf + 1), 0x04030201u);
    EXPECT_EQ(rd_u16le(buf + 3), 0x0403u);
    EXPECT_EQ(rd_u64le(buf + 1), 0x0807060504030201ull);
    EXPECT_EQ(rd_u8(buf + 5), 5u);
}
