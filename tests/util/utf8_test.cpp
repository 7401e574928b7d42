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

// Units as they stand in a file (little- or big-endian), and the UTF-8 a host
// gets: pairs joined, a surrogate without its partner replaced.
TEST(Utf8, DecodesUtf16) {
    const struct {
        const char* label;
        std::string units;  // little-endian
        std::string utf8;
    } cases[] = {
        {"ascii", std::string("a\0b\0", 4), "ab"},
        {"latin-1 and CJK", std::string("\xE9\x00\xE5\x65", 4), "\xC3\xA9\xE6\x97\xA5"},
        {"a pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
        {"a high surrogate last", std::string("a\0\x3D\xD8", 4), "a\xEF\xBF\xBD"},
        {"a low surrogate first", std::string("\x00\xDE" "a\0", 4), "\xEF\xBF\xBD" "a"},
        {"two high surrogates", std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const uint64_t units = c.units.size() / 2;
        std::string be = c.units;
        for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
        for (bool big : {false, true}) {
            std::string out(utf16_to_utf8_room(units), '\0');
            const uint64_t n = utf16_to_utf8(reinterpret_cast<const uint8_t*>((big ? be : c.units).data()), units, big,
                                             reinterpret_cast<uint8_t*>(out.data()));
            EXPECT_EQ(out.substr(0, n), c.utf8) << (big ? "big-endian" : "little-endian");
        }
    }
}

// A cut never keeps part of a character.
TEST(Utf8, FitsOnACharacterBoundary) {
    const std::string s = "ab\xE6\x97\xA5\xF0\x9F\x98\x80";  // a b U+65E5 U+1F600
    const uint64_t kept[] = {0, 1, 2, 2, 2, 5, 5, 5, 5, 9, 9};
    for (uint64_t max = 0; max <= 10; ++max) EXPECT_EQ(utf8_fit(s.data(), s.size(), max), kept[max]) << max;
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
