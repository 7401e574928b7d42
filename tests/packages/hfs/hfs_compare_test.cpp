// The key order of case-insensitive HFS+ catalogs, tested directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/hfs/hfs_tree.h"

namespace {

std::vector<uint16_t> u(const std::u16string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

int cmp(const std::u16string& a, const std::u16string& b) {
    auto x = u(a), y = u(b);
    return hfs_fast_unicode_compare(x.data(), static_cast<uint32_t>(x.size()), y.data(), static_cast<uint32_t>(y.size()));
}

TEST(HfsCaseFold, Order) {
    EXPECT_EQ(cmp(u"README.txt", u"readme.TXT"), 0);             // ASCII case is folded
    EXPECT_LT(cmp(u"abc", u"abcd"), 0);                           // a prefix sorts first
    EXPECT_GT(cmp(u"b", u"A"), 0);
    EXPECT_EQ(cmp(u"\u0394elta", u"\u03B4ELTA"), 0);              // Greek capitals fold too
    EXPECT_EQ(cmp(u"a\u200Cb", u"ab"), 0);                        // ignorable format characters are skipped
    EXPECT_GT(cmp(std::u16string(1, u'\0'), u"z"), 0);            // U+0000 sorts last
    EXPECT_NE(cmp(u"\u00C0", u"\u00E0"), 0);                      // precomposed letters are not folded
}

TEST(HfsCaseFold, ComparatorsAnswerInTheTreesSense) {
    // Positive when the node key sorts before the sought key.
    struct {
        hfs_cat_key_t head;
        uint16_t more[4];
    } a{}, b{};
    a.head.parent = b.head.parent = 5;
    a.head.name_len = b.head.name_len = 1;
    a.head.name[0] = 'a';
    b.head.name[0] = 'B';
    EXPECT_GT(hfs_key_compare_casefold(&a.head, &b.head, nullptr, nullptr), 0);
    EXPECT_LT(hfs_key_compare_binary(&a.head, &b.head, nullptr, nullptr), 0);  // 'a' > 'B' by code unit
    hfs_ext_key_t x{10, 0, 7, 0}, y{10, 0, 7, 8};
    EXPECT_GT(hfs_extents_key_compare(&x, &y, nullptr, nullptr), 0);
    EXPECT_EQ(hfs_extents_key_compare(&y, &y, nullptr, nullptr), 0);
}

}  // namespace
