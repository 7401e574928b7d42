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

// Each form the encoder writes is taken; each that no encoder may write is
// refused where it stands: a lone continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence broken or cut short.
TEST(Utf8, ValidTakesWellFormedTextOnly) {
    const struct {
        const char* what;
        std::string bytes;
        bool cut;  // the bytes are the start of a longer text
        bool valid;
    } cases[] = {
        {"ASCII", "plain.txt", false, true},
        {"two, three and four bytes", "caf\xC3\xA9-\xE6\x97\xA5\xF0\x9F\x98\x80", false, true},
        {"the last code point", "\xF4\x8F\xBF\xBF", false, true},
        {"a lone continuation byte", "caf\x82.txt", false, false},
        {"an overlong slash", "\xC0\xAF", false, false},
        {"an overlong three-byte form", "\xE0\x9F\xBF", false, false},
        {"a surrogate", "\xED\xA0\x80", false, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, false},
        {"a sequence broken by ASCII", "\xE6\x97.", false, false},
        {"a sequence the end cuts", "ab\xE6\x97", false, false},
        {"the same, in a text cut there", "ab\xE6\x97", true, true},
        {"a bad byte in a cut text", "ab\xE6\x17", true, false},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(utf8_valid(p, c.bytes.size(), c.cut), c.valid) << c.what;
    }
}

}  // namespace
