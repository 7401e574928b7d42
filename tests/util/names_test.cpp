/*
 * Tests the helpers that make archive-style names harmless as relative paths, in 8-bit and UTF-16
 * form, and those that print decimals and search memory. The name functions rewrite the buffer in
 * place and return the new length, which the tests check together with the bytes left.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/names.h"

namespace {

std::string safe(std::string s) {
    // The extra zeros are passed as part of the size, so the returned length must leave them out.
    std::string buf = s + std::string(8, '\0');
    uint64_t n = name_make_safe(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
    return buf.substr(0, n);
}

TEST(NameMakeSafe, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/a", "a"},
        {"a/../b", "b"},
        {"C:\\x", "x"},
        {"a//b", "b"},
        {"../../etc/x", "etc/x"},
        {"dir/sub/file", "dir/sub/file"},
        {"./x", "./x"},
        {"a/./b", "a/./b"},
        {"x/", "x/"},
        {"/", ""},
        {"..\\..\\boot.ini", "boot.ini"},
        // No result may climb out of the directory it lands in.
        {"a/../..", ""},
        {"..", ""},
        {"x/..", "x/"},
        {"a\\..\\..", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(safe(c.in), c.out) << c.in;
}

TEST(NameMakeSafe, TerminatesAfterCutAndIgnoresTrailingZeros) {
    uint8_t buf[16] = {'a', '/', '.', '.', '/', 'b'};
    EXPECT_EQ(name_make_safe(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(buf[1], 0);
    uint8_t zeros[4] = {};
    EXPECT_EQ(name_make_safe(zeros, 4), 0u);
    EXPECT_EQ(name_make_safe(nullptr, 4), 0u);
}

TEST(NameMakeSafe, Utf16Forms) {
    // A slash and an x as 16-bit units. Lengths are in bytes, so the one unit left counts as 2.
    uint8_t le[6] = {0x2F, 0, 0x78, 0, 0, 0};
    EXPECT_EQ(name_make_safe_u16le(le, 4), 2u);
    EXPECT_EQ(le[0], 0x78);
    EXPECT_EQ(le[2], 0);
    EXPECT_EQ(le[3], 0);
    EXPECT_EQ(name_make_safe_u16le(le, 1), 0u);
    uint8_t climbs[16] = {'a', 0, '/', 0, '.', 0, '.', 0, '/', 0, '.', 0, '.', 0};
    EXPECT_EQ(name_make_safe_u16le(climbs, sizeof climbs), 0u);
}

TEST(Names, Decimal) {
    char buf[32];
    // The result is the full digit count even when the text is cut: four bytes hold three digits
    // and the terminator.
    EXPECT_EQ(u64_to_dec(buf, 4, 123456), 6u);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(u64_to_dec(buf, 2, 0), 1u);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(u64_to_dec(buf, 21, UINT64_MAX), 20u);
    EXPECT_STREQ(buf, "18446744073709551615");
    EXPECT_EQ(u64_to_dec(nullptr, 4, 1), 0u);
}

TEST(Names, MemorySearch) {
    const char hay[] = "abcabcd";
    // The c at offset 2 is followed by a, so the search must go on to offset 5.
    EXPECT_EQ(mem_find(hay, 7, "cd", 2), reinterpret_cast<const uint8_t*>(hay + 5));
    EXPECT_EQ(mem_find(hay, 7, "c", 1), reinterpret_cast<const uint8_t*>(hay + 2));
    EXPECT_EQ(mem_find(hay, 2, "abc", 3), nullptr);
    EXPECT_EQ(str_nlen("abc", 2), 2u);
    EXPECT_EQ(str_nlen("abc", 10), 3u);
    EXPECT_EQ(str_nlen(nullptr, 10), 0u);
}

}  // namespace
