#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first and last code point of each length.
TEST(Utf8, EncodesEachLength) {
    const struct {
        uint32_t cp;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},          {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},     {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {};
        const uint32_t n = utf8_encode(c.cp, out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), n), c.bytes) << std::hex << c.cp;
    }
}

}  // namespace
