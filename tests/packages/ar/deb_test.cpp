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

// GNU ar's long names' table comes first: no Debian package, whatever follows.
TEST(Deb, PlainArArchiveIsNoPackage) {
    for (const char* f : {"plain.a", "long-names.a"}) {
        SCOPED_TRACE(f);
        Harness hx(&arc_format_deb, pkgtest::fixture_bytes(std::string("deb/") + f));
        int end = -1;
        EXPECT_TRUE(hx.list(&end).empty());
        EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    }
}

// The package as each ar writer puts it together: every member is named as
// `ar t` names it (no '/' of GNU ar's after a name, BSD ar's long name read
// from the data) and holds what `ar p` gives.
TEST(Deb, NamesAsArShowsThem) {
    for (const char* f : {"sample-gz.deb", "gnu-ar.deb", "bsd-ar.deb"}) {
        SCOPED_TRACE(f);
        const std::string path = ulmtest::fixture(std::string("deb/") + f);
        const Bytes t = ulmtest::tool_output("ar t '" + path + "' | tail -n +2");
        ASSERT_FALSE(t.empty());
        Harness hx(&arc_format_deb, pkgtest::fixture_bytes(std::string("deb/") + f));
        int end = -1;
        auto items = hx.extract_all(&end);
        EXPECT_EQ(end, 0);
        std::string names;
        for (auto& it : items) {
            names += it.l.name() + "\n";
            EXPECT_EQ(it.rc, 0);
            EXPECT_EQ(it.bytes, ar_print(path, it.l.name())) << it.l.name();
        }
        EXPECT_EQ(names, std::string(t.begin(), t.end()));
    }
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
    const std::pair<std::string, std::string> control{"control.tar", "c"}, data{"data.tar", "d"};
    std::vector<Case> cs = {
        {"version 3.0", deb_package("3.0\n", {{"data.tar", "x"}}), {}, ARCERR_UNSUPPORTED_VERSION},
        {"version without its minor", deb_package("2.\n", {control, data}), {}, ARCERR_UNSUPPORTED_VERSION},
        {"version without its line end", deb_package("2.0 ", {control, data}), {}, ARCERR_UNSUPPORTED_VERSION},
        // dpkg-deb takes any minor, and lines after the first.
        {"version 2.1", deb_package("2.1\n", {control, data}), {"control.tar", "data.tar"}, 0},
        {"lines after the version", deb_package("2.0\nmore\n", {control, data}), {"control.tar", "data.tar"}, 0},
        {"other bytes in front", deb_package("2.0\n", {control, data}, "JUNKJUNK"), {"control.tar", "data.tar"}, 0},
        {"odd sizes keep members aligned", deb_package("2.0\n", {{"control.tar", "123"}, {"data.tar", "45"}}),
         {"control.tar", "data.tar"}, 0},
        // GNU ar's '/' after a name is no part of it; the tables GNU ar names
        // with slashes alone keep their names.
        {"GNU ar's slash cut", deb_package("2.0\n", {{"control.tar.xz/", "c"}, {"data.tar.gz/", "z"}}),
         {"control.tar.xz", "data.tar.gz"}, 0},
        {"slashes alone kept", deb_package("2.0\n", {control, data, {"/", "s"}, {"//", "l"}}),
         {"control.tar", "data.tar", "/", "//"}, 0},
        // BSD ar's "#1/" name opens the data: one longer than its member is
        // damage.
        {"BSD name past its member", deb_package("2.0\n", {control, data, {"#1/9", "short"}}),
         {"control.tar", "data.tar"}, ARCERR_BAD_HEADER},
        {"add-on members before either archive",
         deb_package("2.0\n", {{"_sig", "s"}, control, {"_more", "m"}, data}), {"_sig", "control.tar", "_more", "data.tar"},
         0},
        // What follows the data archive is the format's to add.
        {"members after the data archive", deb_package("2.0\n", {control, data, {"extra", "e"}, data}),
         {"control.tar", "data.tar", "extra", "data.tar"}, 0},
        {"no data archive: cut short", deb_package("2.0\n", {control}), {"control.tar"}, ARCERR_UNEXPECTED_EOF},
        // dpkg-deb: "premature member", "unknown compression", "two control
        // members": every member is listed, and the listing ends with 13.
        {"data archive first", deb_package("2.0\n", {data, control}), {"data.tar", "control.tar"}, ARCERR_BAD_FORMAT},
        {"no control archive", deb_package("2.0\n", {data}), {"data.tar"}, ARCERR_BAD_FORMAT},
        {"another member first", deb_package("2.0\n", {{"other", "o"}, control, data}),
         {"other", "control.tar", "data.tar"}, ARCERR_BAD_FORMAT},
        {"two control archives", deb_package("2.0\n", {control, control, data}),
         {"control.tar", "control.tar", "data.tar"}, ARCERR_BAD_FORMAT},
        {"control archive of a compressor dpkg does not take", deb_package("2.0\n", {{"control.tar.bz2", "c"}, data}),
         {"control.tar.bz2", "data.tar"}, ARCERR_BAD_FORMAT},
        {"data archive of no compressor", deb_package("2.0\n", {control, {"data.tar.foo", "d"}}),
         {"control.tar", "data.tar.foo"}, ARCERR_BAD_FORMAT},
    };
    {
        Bytes b = deb_package("2.0\n", {{"_bad\x01name", "q"}, control, data});
        cs.push_back({"non-printable name byte", b, {"_bad_name", "control.tar", "data.tar"}, 0});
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
    Harness hx(&arc_format_deb, deb_package("2.0\n", {{"control.tar", "123"}, {"data.tar", "45"}}));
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

namespace {

// Where each ar member header of a package lies, the "debian-binary" one first.
std::vector<size_t> header_offsets(const Bytes& a) {
    std::vector<size_t> at;
    for (size_t pos = 8; pos + 60 <= a.size();) {
        at.push_back(pos);
        size_t size = std::stoul(std::string(a.begin() + static_cast<long>(pos) + 48,
                                             a.begin() + static_cast<long>(pos) + 58));
        pos += 60 + size + (size & 1);
    }
    return at;
}

bool have_dpkg_deb() { return ulmtest::run_tool("command -v dpkg-deb >/dev/null"); }

// What dpkg-deb says of a copy: true when it lists the package's contents.
bool dpkg_deb_takes(const Bytes& copy) {
    std::string path = ulmtest::temp_dir() + "/copy.deb";
    ulmtest::write_file(path, copy);
    return ulmtest::run_tool("dpkg-deb -c '" + path + "' >/dev/null 2>&1");
}

class DebDamage : public ::testing::TestWithParam<const char*> {};

// A copy cut inside a member header, or right before one, lost a member:
// the members before the cut are listed and the listing ends with 19, as
// dpkg-deb refuses the copy. Cut right after the payload, the package is
// whole.
TEST_P(DebDamage, CutCopiesEndShort) {
    Bytes good = pkgtest::fixture_bytes(std::string("deb/") + GetParam());
    std::vector<size_t> heads = header_offsets(good);
    ASSERT_EQ(heads.size(), 3u);
    bool peer = have_dpkg_deb();
    if (!peer) std::printf("dpkg-deb is not installed: the copies are not shown to it\n");
    for (size_t k = 1; k < heads.size(); ++k) {
        for (size_t into : {0, 1, 30, 58, 59}) {
            size_t len = heads[k] + into;
            SCOPED_TRACE("cut to " + std::to_string(len));
            Bytes cut(good.begin(), good.begin() + static_cast<long>(len));
            Harness hx(&arc_format_deb, cut);
            int end = -1;
            auto all = hx.list(&end);
            EXPECT_EQ(all.size(), k - 1);
            for (auto& l : all) EXPECT_EQ(l.status, 0);
            EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
            if (peer) EXPECT_FALSE(dpkg_deb_takes(cut));
        }
    }
}

// A header whose end marker ("`\n") is damaged is told: its member is
// listed with 100 and the listing goes on; the "debian-binary" header, which
// is not listed, ends the listing with 100. The bytes are the ones ar gives.
TEST_P(DebDamage, DamagedEndMarkerIsTold) {
    std::string file = std::string("deb/") + GetParam();
    Bytes good = pkgtest::fixture_bytes(file);
    std::vector<size_t> heads = header_offsets(good);
    ASSERT_EQ(heads.size(), 3u);
    bool peer = have_dpkg_deb();
    for (size_t k = 0; k < heads.size(); ++k) {
        for (size_t byte : {58, 59}) {
            SCOPED_TRACE("header " + std::to_string(k) + ", byte " + std::to_string(byte));
            Bytes copy = good;
            copy[heads[k] + byte] = 'x';
            Harness hx(&arc_format_deb, copy);
            int end = -1;
            auto items = hx.extract_all(&end);
            ASSERT_EQ(items.size(), 2u);
            for (size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(items[i].l.status, i + 1 == k ? ARCERR_MALFORMED_HEADER : 0);
                EXPECT_EQ(items[i].rc, 0);
                EXPECT_EQ(items[i].bytes, ar_print(ulmtest::fixture(file), items[i].l.name()));
            }
            EXPECT_EQ(end, k == 0 ? ARCERR_MALFORMED_HEADER : 0);
            if (peer) EXPECT_FALSE(dpkg_deb_takes(copy));
        }
    }
}

// A member name changed inside its 16-byte field: where dpkg-deb refuses the
// copy (a name it does not know in the place of a required member, as
// "debian-binaryx", "control.tar.xy" or "dbta.tar.xz"), every member is still
// listed and extracted as ar gives it, and the listing ends with 13; the forms
// dpkg-deb takes (GNU ar's '/' after a name, a NUL ending it) are whole. A
// first member that is no "debian-binary" at all makes no Debian package.
TEST_P(DebDamage, MemberNamesAreTheFormats) {
    const std::string file = std::string("deb/") + GetParam();
    const Bytes good = pkgtest::fixture_bytes(file);
    const std::vector<size_t> heads = header_offsets(good);
    ASSERT_EQ(heads.size(), 3u);
    constexpr int kAfterName = -1, kLastOfName = -2;
    struct Case {
        const char* what;
        size_t header;
        int byte;  // in the name field, or one of the two above
        uint8_t value;
        size_t members;
        int end;
    } cases[] = {
        {"debian-binary's padding", 0, 13, 'x', 2, ARCERR_BAD_FORMAT},
        {"debian-binary's last padding byte", 0, 15, '1', 2, ARCERR_BAD_FORMAT},
        {"debian-binary renamed", 0, 12, 'z', 0, ARCERR_BAD_FORMAT},
        {"control's name", 1, 1, 'p', 2, ARCERR_BAD_FORMAT},
        {"control's extension", 1, kLastOfName, 'y', 2, ARCERR_BAD_FORMAT},
        {"control's padding", 1, 15, 'x', 2, ARCERR_BAD_FORMAT},
        {"data's name", 2, 1, 'b', 2, ARCERR_BAD_FORMAT},
        {"data's extension", 2, kLastOfName, 'q', 2, ARCERR_BAD_FORMAT},
        {"data's padding", 2, 15, '0', 2, ARCERR_BAD_FORMAT},
        {"the add-on mark on control", 1, 0, '_', 2, ARCERR_BAD_FORMAT},
        {"debian-binary ended by a NUL", 0, 13, 0, 2, 0},
        {"GNU ar's slash after control", 1, kAfterName, '/', 2, 0},
        {"GNU ar's slash after data", 2, kAfterName, '/', 2, 0},
    };
    Harness whole(&arc_format_deb, good);
    const auto names = whole.list();
    ASSERT_EQ(names.size(), 2u);
    const bool peer = have_dpkg_deb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t field = heads[c.header];
        size_t len = 16;
        while (len > 0 && good[field + len - 1] == ' ') --len;
        const size_t at = c.byte == kAfterName ? len : c.byte == kLastOfName ? len - 1 : static_cast<size_t>(c.byte);
        Bytes copy = good;
        copy[field + at] = c.value;
        Harness hx(&arc_format_deb, copy);
        int end = -1;
        auto items = hx.extract_all(&end);
        ASSERT_EQ(items.size(), c.members);
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].l.status, 0);
            EXPECT_EQ(items[i].rc, 0);
            EXPECT_EQ(items[i].bytes, ar_print(ulmtest::fixture(file), names[i].name()));
        }
        EXPECT_EQ(end, c.end);
        if (peer) EXPECT_EQ(dpkg_deb_takes(copy), c.end == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(DpkgDeb, DebDamage, ::testing::Values("sample-gz.deb", "sample-none.deb", "sample-xz.deb"));

}  // namespace

// The command line names them so too, in its JSON as in its lines.
TEST(DebCli, GnuArNamesWithoutTheirSlash) {
    if (ulmtest::cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string file = ulmtest::fixture("deb/gnu-ar.deb");
    const auto lines = ulmtest::run_cli({"list", file});
    const auto json = ulmtest::run_cli({"list", file, "--json"});
    for (const auto* r : {&lines, &json}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->out.find("tar.gz/"), std::string::npos) << r->out;
    }
    EXPECT_NE(json.out.find("\"name\":\"control.tar.gz\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"name\":\"data.tar.gz\""), std::string::npos) << json.out;
}
