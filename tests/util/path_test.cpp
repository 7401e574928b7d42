/*
 * Checks path_basename against a table: a slash splits each path that has one, a backslash only in
 * some forms, as ab\cd comes back whole.
 */
#include "util/path.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(PathBasename, UnixAndWindowsPaths) {
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"a/b", "b"},          {"x\\c.txt", "c.txt"}, {"C:\\x\\y", "y"},     {"ab\\cd", "ab\\cd"},
        {"\\srv\\f", "f"},     {".\\f", "f"},         {"..\\f", "f"},        {"plain", "plain"},
        {"dir/", ""},          {"a\\b/c\\d", "c\\d"},  {"", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(path_basename(c.in), c.want) << c.in;
    EXPECT_EQ(path_basename(nullptr), nullptr);
}
