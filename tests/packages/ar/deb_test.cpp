#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/ar/deb.h"
#include "packages/builders.h"
#include "packages/harness.h"
#include "support/module_env.h"
#include "support/shell.h"

extern const arc_format_t arc_format_deb;

namespace {

using pkgtest::Harness;
using Bytes = std::vector<uint8_t>;

// The bytes `ar p` gives for one member.
Bytes ar_print(const std::string& archive, const std::string& member) {
    return ulmtest::tool_output("ar p '" + archive + "' '" + member + "'");
}

class DebFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(DebFixtures, ListsTheMembersAfterDebianBinary) {
    std::string f = GetParam();
    Harness hx(&arc_format_deb, pkgtest::fixture_bytes("deb/" + f));
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].l.name().rfind("control.tar", 0), 0u);
    EXPECT_EQ(items[1].l.name().rfind("data.tar", 0), 0u);
    for (auto& it : items) {
        EXPECT_EQ(it.rc, 0);
        EXPECT_EQ(it.bytes, ar_print(ulmtest::fixture("deb/" + f), it.l.name()));
        EXPECT_EQ(it.l.m.converted.len, it.l.name().size());
        EXPECT_STREQ(it.l.m.converted.charset, "US-ASCII");
    }
}

INSTANTIATE_TEST_SUITE_P(DpkgDeb, DebFixtures, ::testing::Values("sample-gz.deb", "sample-none.deb", "sample-xz.deb"));

TEST(Deb, PlainArArchiveIsNoPackage) {
    Harness hx(&arc_format_deb, pkgtest::fixture_bytes("deb/plain.a"));
    int end = -1;
    EXPECT_TRUE(hx.list(&end).empty());
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
}

using pkgtest::ar_header;
using pkgtest::deb_package;

TEST(Deb, HandMadePackages) {
    struct Case {
        const char* what;
        Bytes archive;
        std::vector<std::string> names;
        int end;
    };
    std::vector<Case> cs = {
        {"version 3.0", deb_package("3.0\n", {{"data.tar", "x"}}), {}, ARCERR_UNSUPPORTED_VERSION},
        {"other bytes in front", deb_package("2.0\n", {{"control.tar", "c"}}, "JUNKJUNK"), {"control.tar"}, 0},
        {"odd sizes keep members aligned", deb_package("2.0\n", {{"a", "123"}, {"b", "45"}}), {"a", "b"}, 0},
        {"trailing slash kept", deb_package("2.0\n", {{"data.tar.gz/", "z"}}), {"data.tar.gz/"}, 0},
    };
    {
        Bytes b = deb_package("2.0\n", {{"bad\x01name", "q"}});
        cs.push_back({"non-printable name byte", b, {"bad_name"}, 0});
    }
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        Harness hx(&arc_format_deb, c.archive);
        int end = -1;
        auto items = hx.extract_all(&end);
        ASSERT_EQ(items.size(), c.names.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].l.name(), c.names[i]);
            EXPECT_EQ(items[i].l.status, 0);
        }
        EXPECT_EQ(end, c.end);
    }
    Harness hx(&arc_format_deb, deb_package("2.0\n", {{"a", "123"}, {"b", "45"}}));
    auto items = hx.extract_all();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::string(items[0].bytes.begin(), items[0].bytes.end()), "123");
    EXPECT_EQ(std::string(items[1].bytes.begin(), items[1].bytes.end()), "45");
}

TEST(Deb, SizesBeyondThirtyTwoBitsNeverSeekBackwards) {
    // In 32 bits these sizes wrap to a negative or zero skip and the listing
    // would revisit earlier headers for ever.
    for (const char* size : {"2147483648", "4294967296", "9999999999"}) {
        SCOPED_TRACE(size);
        std::string a = "!<arch>\n" + ar_header("debian-binary", "4") + "2.0\n" + ar_header("control.tar", "1") +
                        "c\n" + ar_header("huge", size) + "tiny";
        Harness hx(&arc_format_deb, Bytes(a.begin(), a.end()));
        int end = -1;
        auto all = hx.list(&end, 10);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1].name(), "huge");
        EXPECT_EQ(all[1].m.size, std::stoull(size));
        EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
        Bytes out;
        EXPECT_EQ(hx.extract(all[1], &out), ARCERR_INCOMPLETE_BLOCK);
        EXPECT_EQ(std::string(out.begin(), out.end()), "tiny");
    }
}

TEST(Deb, SizeLimitCutsTheCopy) {
    Harness hx(&arc_format_deb, deb_package("2.0\n", {{"data.tar", std::string(1000, 'd')}}));
    auto all = hx.list();
    ASSERT_EQ(all.size(), 1u);
    hx.handle()->ctx.progress.limit = 100;
    Bytes out;
    EXPECT_EQ(hx.extract(all[0], &out), ARCERR_SIZE_LIMIT);
    EXPECT_LE(out.size(), 100u);
}

TEST(Deb, BadNumberFieldEndsTheListing) {
    std::string a = "!<arch>\n" + ar_header("debian-binary", "4") + "2.0\n" + ar_header("x", "1", "100694") + "c\n";
    Harness hx(&arc_format_deb, Bytes(a.begin(), a.end()));
    int end = -1;
    EXPECT_TRUE(hx.list(&end).empty());
    EXPECT_EQ(end, ARCERR_BAD_HEADER);
}

}  // namespace
