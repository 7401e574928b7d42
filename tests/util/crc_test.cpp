#include <gtest/gtest.h>

#include "util/crc.h"

TEST(Crc, KnownVectors) {
    const char* s = "123456789";
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, s, 9), 0xCBF43926u);
    EXPECT_EQ(crc16_update(0, s, 9), 0xBB3D);
    EXPECT_EQ(~crc32_update(crc32_update(0xFFFFFFFFu, s, 4), s + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc16_update(0x1234, s, 0), 0x1234);
}
