// The archive markers the scanner, the program passes, the resource walker
// and the readers share: each decided on exactly the bytes it may read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archives/rar/rar_probe.h"
#include "archives/sevenz/sevenz_probe.h"

namespace {

TEST(ArchiveMarkers, RarMarkerBlock) {
    struct Case {
        std::string bytes;
        uint64_t rem;
        int want;
    };
    const Case cases[] = {
        {std::string("Rar!\x1A\x07\x00", 7), 7, 4},
        {std::string("Rar!\x1A\x07\x01\x00", 8), 8, 5},
        {std::string("Rar!\x1A\x07\x01\x00", 8), 7, 0},   // the 5.0 marker cut short
        {std::string("Rar!\x1A\x07\x01\x01", 8), 8, 0},
        {std::string("Rar!\x1A\x07\x02\x00", 8), 8, 0},
        {std::string("Rar!\x1A\x08\x00\x00", 8), 8, 0},
        {std::string("Rar!\x1A\x07\x00", 7), 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + " rem " + std::to_string(c.rem));
        EXPECT_EQ(rar_marker_at(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.rem), c.want);
    }
}

TEST(ArchiveMarkers, SevenZipSignatureAndStartHeader) {
    uint8_t h[32] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    EXPECT_TRUE(sevenz_signature_at(h, 6));
    EXPECT_FALSE(sevenz_signature_at(h, 5));
    EXPECT_TRUE(sevenz_start_header_at(h, 32));
    EXPECT_FALSE(sevenz_start_header_at(h, 27));  // the size's top bytes are not there
    h[27] = 1;                                    // a next header of 2^56 bytes or more
    EXPECT_TRUE(sevenz_signature_at(h, 32));
    EXPECT_FALSE(sevenz_start_header_at(h, 32));
    h[27] = 0;
    h[2] = 0xBD;
    EXPECT_FALSE(sevenz_signature_at(h, 32));
    EXPECT_FALSE(sevenz_start_header_at(h, 32));
}

}  // namespace
