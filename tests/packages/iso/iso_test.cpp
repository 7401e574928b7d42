#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/harness.h"
#include "packages/iso/iso.h"
#include "packages/iso/iso_builder.h"
#include "support/module_env.h"
#include "support/shell.h"

extern const arc_format_t arc_format_iso;

namespace {

using isotest::Image;
using isotest::kBlock;
using isotest::Rec;
using pkgtest::Harness;
using Bytes = std::vector<uint8_t>;

// ---- images made by genisoimage and xorriso --------------------------------

struct FixtureCase {
    const char* file;
    bool joliet;  // the listing shows the Joliet names
};

class IsoFixtures : public ::testing::TestWithParam<FixtureCase> {};

// A case's test name: its file's name, each character past [A-Za-z0-9] made '_'.
template <class Case>
std::string file_name_of(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.file;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// isoinfo's own listing: the ISO path of every entry, without the version.
std::set<std::string> isoinfo_paths(const std::string& image, bool joliet) {
    std::string cmd = std::string("isoinfo ") + (joliet ? "-J " : "") + "-f -i '" + image + "'";
    Bytes out = ulmtest::tool_output(cmd);
    std::set<std::string> paths;
    std::string line;
    for (uint8_t c : out) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        paths.insert(line);
        line.clear();
    }
    return paths;
}

// A UTF-8 name in Latin-1; false when a character lies past U+00FF.
bool latin1(std::string* name) {
    std::string out;
    for (size_t i = 0; i < name->size(); ++i) {
        const auto c = static_cast<uint8_t>((*name)[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < name->size()) {
            out.push_back(static_cast<char>((c & 0x03) << 6 | (static_cast<uint8_t>((*name)[++i]) & 0x3F)));
        } else {
            return false;
        }
    }
    *name = out;
    return true;
}

TEST_P(IsoFixtures, ListAndExtractLikeIsoinfo) {
    if (std::system("command -v isoinfo >/dev/null") != 0) GTEST_SKIP() << "isoinfo (genisoimage) is not installed";
    const FixtureCase& c = GetParam();
    std::string path = ulmtest::fixture(std::string("iso/") + c.file);
    Harness hx(&arc_format_iso, ulmtest::read_file(path));
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(items.size(), 17u);

    std::set<std::string> peer = isoinfo_paths(path, c.joliet), ours;
    int wide = 0;
    for (auto& it : items) {
        std::string name = it.l.name();
        EXPECT_EQ(it.rc, 0) << name;
        EXPECT_EQ(it.l.m.size, it.l.m.packed) << name;
        ASSERT_FALSE(name.empty());
        // isoinfo shows Joliet names in Latin-1, and a character past it
        // (U+03A9 here) as '_': the names holding one are left out.
        if (!latin1(&name)) {
            ++wide;
            continue;
        }
        std::string iso_path = c.joliet || it.l.m.kind == ARCKIND_DIR ? "/" + name : isotest::iso_record_path(name);
        ours.insert(iso_path);
        if (it.l.m.kind == ARCKIND_DIR) {
            EXPECT_EQ(it.l.m.size, 0u);
            continue;
        }
        std::string x = std::string("isoinfo ") + (c.joliet ? "-J " : "") + "-i '" + path + "' -x '" + iso_path + "'";
        EXPECT_EQ(it.bytes, ulmtest::tool_output(x)) << name;
        EXPECT_EQ(it.bytes.size(), it.l.m.size) << name;
    }
    EXPECT_EQ(wide, c.joliet ? 3 : 0);
    for (auto p = peer.begin(); c.joliet && p != peer.end();)
        p = (p->rfind("/_mega", 0) == 0 || *p == "/file_.txt") ? peer.erase(p) : std::next(p);
    EXPECT_EQ(ours, peer);
}

INSTANTIATE_TEST_SUITE_P(Tools, IsoFixtures,
                         ::testing::Values(FixtureCase{"plain.iso", false}, FixtureCase{"joliet.iso", true},
                                           FixtureCase{"rockridge.iso", true}, FixtureCase{"xorriso.iso", true}),
                         file_name_of<FixtureCase>);

// ---- Rock Ridge --------------------------------------------------------------

// bsdtar's listing of an image (Rock Ridge names, relocations followed, the
// relocation folder left out): each path with its kind.
std::map<std::string, uint64_t> bsdtar_entries(const std::string& image) {
    const Bytes out = ulmtest::tool_output("bsdtar -tvf '" + image + "'");
    std::map<std::string, uint64_t> entries;
    std::istringstream lines(std::string(out.begin(), out.end()));
    for (std::string line; std::getline(lines, line);) {
        // mode, links, owner, group, size, month, day, time; then the name
        // (and " -> target" for a link).
        std::istringstream fields(line);
        std::string mode, skip, name;
        fields >> mode;
        for (int i = 0; i < 7; ++i) fields >> skip;
        std::getline(fields >> std::ws, name);
        if (mode.empty() || name == ".") continue;
        if (mode[0] == 'l') name = name.substr(0, name.find(" -> "));
        entries[name] = mode[0] == 'd' ? ARCKIND_DIR : mode[0] == 'l' ? ARCKIND_LINK : ARCKIND_FILE;
    }
    return entries;
}

struct RockCase {
    const char* file;
    bool rr_moved;  // genisoimage leaves its relocation folder listed (empty)
};

class IsoRockRidge : public ::testing::TestWithParam<RockCase> {};

// genisoimage -R, xorriso -R (no Joliet) and genisoimage -r -J over one tree:
// the Rock Ridge (or Joliet) names, the link a link member with no bytes,
// the folder nine levels deep in its place, as bsdtar lists them. The
// relocation folder genisoimage writes is left empty, and listed so, as
// isoinfo -R and xorriso show it (xorriso's own carries "RE": hidden).
TEST_P(IsoRockRidge, NamesLinksAndRelocationsAsBsdtarListsThem) {
    if (std::system("command -v bsdtar >/dev/null") != 0) GTEST_SKIP() << "bsdtar is not installed";
    const RockCase& c = GetParam();
    const std::string path = ulmtest::fixture(std::string("iso/") + c.file);
    Harness hx(&arc_format_iso, ulmtest::read_file(path));
    int end = -1;
    std::map<std::string, uint64_t> ours;
    for (auto& it : hx.extract_all(&end)) {
        const std::string name = it.l.name();
        EXPECT_EQ(it.rc, 0) << name;
        EXPECT_EQ(it.l.status, 0) << name;
        ours[name] = it.l.m.kind;
        if (it.l.m.kind == ARCKIND_LINK) {
            EXPECT_EQ(it.l.m.size, 0u) << name;
            EXPECT_TRUE(it.bytes.empty()) << name;
        } else if (it.l.m.kind == ARCKIND_FILE) {
            EXPECT_EQ(it.bytes, ulmtest::tool_output("bsdtar -xOf '" + path + "' '" + name + "'")) << name;
        }
    }
    EXPECT_EQ(end, 0);
    std::map<std::string, uint64_t> peer = bsdtar_entries(path);
    if (c.rr_moved) peer["rr_moved"] = ARCKIND_DIR;
    EXPECT_EQ(ours, peer);
    EXPECT_EQ(ours["lnk"], ARCKIND_LINK);
    EXPECT_EQ(ours.count("chain/d1/d2/d3/d4/d5/d6/d7/d8/d9/bottom.txt"), 1u);
    EXPECT_EQ(ours.count("Mixed_Case_Directory/file_with_a_long_name.txt"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tools, IsoRockRidge,
                         ::testing::Values(RockCase{"rock-ridge.iso", true}, RockCase{"rock-ridge-xorriso.iso", false},
                                           RockCase{"rock-ridge-joliet.iso", true}),
                         file_name_of<RockCase>);

// xorriso's links, their "SL" entries in the record (short) or in a
// continuation area (mid, long): each stays a link without bytes. An entry
// that lost its signature (the "PX" mode still says a link), or whose
// components do not hold (a length past the entry, a flag no writer sets),
// ends the listing with the damage after every member.
TEST(Iso, DamagedLinkEntriesAreToldAndTheLinksKept) {
    struct Case {
        const char* file;
        int end;
    };
    const Case cases[] = {
        {"links.iso", 0},
        {"links-sl-signature.iso", ARCERR_BAD_FORMAT},
        {"links-sl-component.iso", ARCERR_BAD_FORMAT},
        {"links-ce-sl-signature.iso", ARCERR_BAD_FORMAT},
        {"links-ce-sl-component.iso", ARCERR_BAD_FORMAT},
    };
    const std::map<std::string, uint64_t> kinds = {
        {"long", ARCKIND_LINK}, {"mid", ARCKIND_LINK}, {"short", ARCKIND_LINK}, {"target.txt", ARCKIND_FILE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Harness hx(&arc_format_iso, ulmtest::fixture_bytes(std::string("iso/") + c.file));
        int end = -1;
        std::map<std::string, uint64_t> ours;
        for (auto& it : hx.extract_all(&end)) {
            ours[it.l.name()] = it.l.m.kind;
            EXPECT_EQ(it.rc, 0) << it.l.name();
            if (it.l.m.kind == ARCKIND_LINK) EXPECT_TRUE(it.bytes.empty()) << it.l.name();
        }
        EXPECT_EQ(ours, kinds);
        EXPECT_EQ(end, c.end);
    }
}

// A primary tree whose root says it carries Rock Ridge entries, at block 20.
Image rock_image(const std::vector<Rec>& root) {
    Image im(40);
    im.volume(16, 1, 20, kBlock);
    im.descriptor(17, 255);
    im.directory(20, kBlock, 20, root, true, isotest::rr_sp());
    return im;
}

// One record's "SL" entries hold one target: entries chained by their flags,
// components that fill each entry and go on only into a next one (genisoimage
// splits a component between two entries). A record whose entries do not
// hold, or whose "PX" mode says a link where it has none, is still a link,
// and the listing ends with the damage.
TEST(Iso, LinkEntriesHoldOneWholeTarget) {
    using isotest::rr_both32;
    using isotest::rr_entry;
    using isotest::rr_nm;
    auto part = [](int flags, const std::string& text) {
        return std::string{static_cast<char>(flags), static_cast<char>(text.size())} + text;
    };
    auto sl = [](int flags, const std::string& parts) { return rr_entry("SL", std::string(1, static_cast<char>(flags)) + parts); };
    const std::string px_link = rr_entry("PX", rr_both32(0120777) + rr_both32(1) + rr_both32(0) + rr_both32(0));
    struct Case {
        const char* what;
        std::string su;
        int end;
    };
    const Case cases[] = {
        {"one entry", sl(0, part(0, "a") + part(0, "b")), 0},
        {"a component split between two entries", sl(1, part(1, "ab")) + sl(0, part(0, "cd")), 0},
        {"the root and the parent", sl(0, part(8, "") + part(4, "")), 0},
        {"its mode and an entry", px_link + sl(0, part(0, "a")), 0},
        {"its mode and no entry", px_link, ARCERR_BAD_FORMAT},
        {"two targets", sl(0, part(0, "a")) + sl(0, part(0, "b")), ARCERR_BAD_FORMAT},
        {"a target that goes on in no entry", sl(1, part(0, "a")), ARCERR_BAD_FORMAT},
        {"a last component that goes on", sl(0, part(1, "a")), ARCERR_BAD_FORMAT},
        {"a component past its entry", sl(0, std::string("\0\5ab", 4)), ARCERR_BAD_FORMAT},
        {"a component flag no writer sets", sl(0, part(0x40, "a")), ARCERR_BAD_FORMAT},
        {"the root and the parent at once", sl(0, part(0x0C, "")), ARCERR_BAD_FORMAT},
        {"an entry flag no writer sets", sl(2, part(0, "a")), ARCERR_BAD_FORMAT},
        {"no component", sl(0, ""), ARCERR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness hx(&arc_format_iso, rock_image({{"LNK;1", 0, 0, 0, 0, rr_nm("lnk") + c.su}}).bytes());
        int end = -1;
        const auto listed = hx.list(&end);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].name(), "lnk");
        EXPECT_EQ(listed[0].m.kind, ARCKIND_LINK);
        EXPECT_EQ(end, c.end);
    }
}

// A relocation ("CL") is followed like a directory: one that leads back up
// its own path, to the directory that holds it or above, or to bytes that
// are no directory, is listed but not entered, and the listing ends with the
// damage; the directories of a sound one are listed once, in their place.
TEST(Iso, RelocationsAreFollowedOnceAndNeverUpTheirPath) {
    using isotest::rr_cl;
    using isotest::rr_nm;
    using isotest::rr_re;
    struct Case {
        const char* what;
        Image image;
        std::vector<std::string> names;
        int end;
    };
    std::vector<Case> cases;
    {
        Image im = rock_image({{"CHAIN", 21, kBlock, 2, 0, rr_nm("chain")},
                               {"RR_MOVED", 22, kBlock, 2, 0, rr_nm("rr_moved")}});
        im.directory(21, kBlock, 20, {{"DEEP;1", 0, 0, 0, 0, rr_nm("deep") + rr_cl(23)}});
        im.directory(22, kBlock, 20, {{"DEEP", 23, kBlock, 2, 0, rr_nm("deep") + rr_re()}});
        im.directory(23, kBlock, 22, {{"F.TXT;1", 30, 1, 0, 0, rr_nm("f.txt")}}, true, "", isotest::rr_pl(21));
        im.data(30, "f");
        cases.push_back({"sound", im, {"chain", "chain/deep", "chain/deep/f.txt", "rr_moved"}, 0});
    }
    {
        Image im = rock_image({{"SELF;1", 0, 0, 0, 0, rr_nm("self") + rr_cl(20)}, {"F;1", 30, 1, 0}});
        im.data(30, "f");
        cases.push_back({"to its own directory", im, {"self", "F"}, ARCERR_BAD_FORMAT});
    }
    {
        Image im = rock_image({{"A", 21, kBlock, 2}});
        im.directory(21, kBlock, 20, {{"UP;1", 0, 0, 0, 0, rr_cl(20)}, {"G;1", 30, 1, 0}});
        im.data(30, "g");
        cases.push_back({"to an ancestor", im, {"A", "A/UP", "A/G"}, ARCERR_BAD_FORMAT});
    }
    {
        Image im = rock_image({{"X;1", 0, 0, 0, 0, rr_cl(30)}, {"F;1", 30, 1, 0}});
        im.data(30, "f");
        cases.push_back({"to a file's bytes", im, {"X", "F"}, ARCERR_BAD_FORMAT});
    }
    for (Case& c : cases) {
        Harness hx(&arc_format_iso, c.image.bytes());
        int end = -1;
        std::vector<std::string> names;
        for (auto& l : hx.list(&end)) names.push_back(l.name());
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
}

// Copies of genisoimage's and xorriso's images whose one relocation has its
// "CL" entry damaged: its signature, its length, its location (the next
// block, another directory; block 0; one copy of it). A relocation that
// cannot be followed leaves the folder where it is kept: below rr_moved,
// listed there with 100 on it and on what it holds, where bsdtar lists it
// too; its file is never hidden, and never called whole. A location whose
// little-endian copy still leads home is followed, and the halves that
// disagree are told.
TEST(Iso, ARelocationThatCannotBeFollowedHidesNothing) {
    struct Damage {
        const char* what;
        size_t at;      // in the entry: 0 signature, 2 length, 4 location (both-endian)
        int change;     // the byte's new value; -1: one more, in both copies
        bool followed;  // the copy still reaches the folder in its place
    };
    const Damage damages[] = {
        {"signature", 0, 0, false},
        {"signature's second letter", 1, 'X', false},
        {"length 8", 2, 8, false},
        {"length past the area", 2, 40, false},
        {"location, the next block", 4, -1, false},
        {"location 0", 4, 0, false},
        {"location, its big-endian copy", 11, 0x7F, true},
    };
    const bool have_bsdtar = std::system("command -v bsdtar >/dev/null") == 0;
    const std::string moved = "rr_moved/d7/d8/d9/bottom.txt", home = "chain/d1/d2/d3/d4/d5/d6/d7/d8/d9/bottom.txt";
    for (const char* file : {"rock-ridge.iso", "rock-ridge-xorriso.iso"}) {
        const Bytes good = ulmtest::fixture_bytes(std::string("iso/") + file);
        const std::string cl("CL\x0c\x01", 4);
        const auto it = std::search(good.begin(), good.end(), cl.begin(), cl.end());
        ASSERT_NE(it, good.end()) << file;
        const size_t entry = static_cast<size_t>(it - good.begin());
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(file) + ": " + d.what);
            Bytes copy = good;
            if (d.change >= 0) {
                copy[entry + d.at] = static_cast<uint8_t>(d.change);
            } else {
                ++copy[entry + d.at];      // little-endian, lowest byte
                ++copy[entry + d.at + 7];  // big-endian, lowest byte
            }
            Harness hx(&arc_format_iso, copy);
            int end = -1;
            std::map<std::string, int> files;  // path: listing status
            bool warned = false;
            for (auto& x : hx.extract_all(&end)) {
                warned = warned || x.l.status != 0;
                if (x.l.m.kind != ARCKIND_FILE || x.l.name().find("bottom.txt") == std::string::npos) continue;
                EXPECT_EQ(std::string(x.bytes.begin(), x.bytes.end()), "nine levels down\n");
                files[x.l.name()] = x.l.status;
            }
            EXPECT_TRUE(end != 0 || warned);
            const std::string where = d.followed ? home : moved;
            EXPECT_EQ(files, (std::map<std::string, int>{{where, d.followed ? 0 : ARCERR_MALFORMED_HEADER}}));
            if (!have_bsdtar) continue;
            const std::string path = ulmtest::temp_dir() + "/x.iso";
            ulmtest::write_file(path, copy);
            EXPECT_EQ(bsdtar_entries(path).count(where), 1u);
        }
    }
}

TEST(Iso, PlainNamesLoseTheirVersionAndKeepTheirPath) {
    Harness hx(&arc_format_iso, ulmtest::fixture_bytes("iso/plain.iso"));
    std::map<std::string, uint64_t> kinds;
    for (auto& l : hx.list()) kinds[l.name()] = l.m.kind;
    EXPECT_EQ(kinds["DOCS/A/B/C/D/DEEP.TXT"], ARCKIND_FILE);
    EXPECT_EQ(kinds["DOCS/A/B/C/D"], ARCKIND_DIR);
    EXPECT_EQ(kinds["ZERO_LEN"], ARCKIND_FILE);  // "ZERO_LEN.;1": the dot separates no extension
}

// ---- multi-extent files -----------------------------------------------------

std::string fill(size_t n, char c) { return std::string(n, c); }

// A file of three extents (2048 + 100 + 5000 bytes, out of order on disk),
// a plain file before and after it, and one more run inside a directory.
Image multi_extent_image() {
    Image im = isotest::plain_image({{"A.TXT;1", 30, 3, 0},
                                     {"BIG.BIN;1", 33, kBlock, 0x80},
                                     {"BIG.BIN;1", 31, 100, 0x80},
                                     {"BIG.BIN;1", 35, 5000, 0},
                                     {"SUB", 21, kBlock, 2},
                                     {"Z.TXT;1", 32, 1, 0}});
    im.directory(21, kBlock, 20, {{"TWO;1", 40, 10, 0x80}, {"TWO;1", 41, 20, 0}});
    im.data(30, "abc");
    im.data(31, fill(100, '2'));
    im.data(32, "z");
    im.data(33, fill(kBlock, '1'));
    im.data(35, fill(5000, '3'));
    im.data(40, fill(10, 'x'));
    im.data(41, fill(20, 'y'));
    return im;
}

TEST(Iso, MultiExtentFilesListOnceAndExtractAsTheirExtentsJoined) {
    Harness hx(&arc_format_iso, multi_extent_image().bytes());
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    std::map<std::string, std::string> got;
    for (auto& it : items) {
        EXPECT_EQ(it.rc, 0) << it.l.name();
        EXPECT_EQ(it.bytes.size(), it.l.m.size) << it.l.name();
        got[it.l.name()] = std::string(it.bytes.begin(), it.bytes.end());
    }
    std::map<std::string, std::string> want = {{"A.TXT", "abc"},
                                               {"BIG.BIN", fill(kBlock, '1') + fill(100, '2') + fill(5000, '3')},
                                               {"SUB", ""},
                                               {"SUB/TWO", fill(10, 'x') + fill(20, 'y')},
                                               {"Z.TXT", "z"}};
    EXPECT_EQ(got, want);
}

TEST(Iso, BrokenExtentRunsAreDamaged) {
    struct Case {
        const char* what;
        std::vector<Rec> root;
    };
    const Case cases[] = {
        {"run ends with the directory", {{"A;1", 30, 10, 0x80}}},
        {"a directory inside the run", {{"A;1", 30, 10, 0x80}, {"D", 21, kBlock, 2 | 0x80}}},
    };
    for (const Case& c : cases) {
        Image im = isotest::plain_image(c.root);
        im.directory(21, kBlock, 20, {});
        Harness hx(&arc_format_iso, im.bytes());
        int end = -1;
        EXPECT_TRUE(hx.list(&end).empty()) << c.what;
        EXPECT_EQ(end, ARCERR_BAD_FORMAT) << c.what;
    }
}

// ---- hostile trees ------------------------------------------------------------

TEST(Iso, LoopingDirectoriesAreListedButNotEntered) {
    // SELF points at its own extent, UP at the root, DEEP/BACK at DEEP's parent.
    Image im = isotest::plain_image({{"SELF", 20, kBlock, 2}, {"DEEP", 21, kBlock, 2}, {"F;1", 30, 1, 0}});
    im.directory(21, kBlock, 20, {{"BACK", 20, kBlock, 2}, {"SELF2", 21, kBlock, 2}, {"G;1", 30, 1, 0}});
    im.data(30, "f");
    Harness hx(&arc_format_iso, im.bytes());
    int end = -1;
    std::vector<std::string> names;
    for (auto& l : hx.list(&end)) names.push_back(l.name());
    EXPECT_EQ(end, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"SELF", "DEEP", "DEEP/BACK", "DEEP/SELF2", "DEEP/G", "F"}));
}

// Level i (blocks 20 + i) holds two entries that both point at level i + 1:
// 2^levels paths through a tree of `levels` blocks. The entries are
// directory records, or with `relocations` Rock Ridge file records whose
// "CL" leads there.
Image shared_tree(int levels, bool multi_extent_at_bottom, bool relocations = false) {
    Image im(20 + levels + 4);
    im.volume(16, 1, 20, kBlock);
    im.descriptor(17, 255);
    for (int i = 0; i < levels; ++i) {
        uint32_t at = 20 + i;
        std::vector<Rec> recs = {{"A", at + 1, kBlock, 2}, {"B", at + 1, kBlock, 2}};
        if (relocations)
            recs = {{"A;1", 0, 0, 0, 0, isotest::rr_cl(at + 1)}, {"B;1", 0, 0, 0, 0, isotest::rr_cl(at + 1)}};
        im.directory(at, kBlock, i ? at - 1 : at, recs, true, relocations && i == 0 ? isotest::rr_sp() : "");
    }
    uint32_t last = 20 + levels;
    std::vector<Rec> leaf;
    if (multi_extent_at_bottom) leaf = {{"M;1", last + 1, 3, 0x80}, {"M;1", last + 1, 3, 0}};
    im.directory(last, kBlock, last - 1, leaf);
    im.data(last + 1, "abc");
    return im;
}

TEST(Iso, SharedDirectoriesEndWithinTheBounds) {
    auto start = std::chrono::steady_clock::now();
    Harness hx(&arc_format_iso, shared_tree(40, true).bytes());
    int end = -1;
    auto listed = hx.list(&end);
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    EXPECT_LE(listed.size(), 100000u);
    // Extraction walks again under the same bound.
    for (auto& l : listed) {
        if (l.m.kind != ARCKIND_FILE) continue;
        Bytes out;
        EXPECT_EQ(hx.extract(l, &out), 0);
        EXPECT_EQ(out, (Bytes{'a', 'b', 'c', 'a', 'b', 'c'}));
        break;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// The same sharing through relocations: the walk's read budget ends it too.
TEST(Iso, RelocationsSharingADirectoryEndWithinTheBounds) {
    Harness hx(&arc_format_iso, shared_tree(40, false, true).bytes());
    int end = -1;
    const auto listed = hx.list(&end);
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    EXPECT_LT(listed.size(), 10000u);
}

TEST(Iso, DirectoriesNestedTooDeeplyEndTheListing) {
    // Each level one block below the last: 1,001 directories under the root.
    const int levels = 1001;
    Image im(20 + levels + 2);
    im.volume(16, 1, 20, kBlock);
    im.descriptor(17, 255);
    for (int i = 0; i <= levels; ++i) {
        uint32_t at = 20 + i;
        std::vector<Rec> recs;
        if (i < levels) recs.push_back({"D", at + 1, kBlock, 2});
        im.directory(at, kBlock, i ? at - 1 : at, recs);
    }
    Harness hx(&arc_format_iso, im.bytes());
    int end = -1;
    auto listed = hx.list(&end);
    EXPECT_EQ(end, ARCERR_UNSUPPORTED_TYPE);
    EXPECT_EQ(listed.size(), static_cast<size_t>(ISO_MAX_DEPTH - 1));
}

TEST(Iso, DamagedImagesEndWithTheirCodes) {
    struct Case {
        const char* what;
        Bytes image;
        int end;
        size_t members;
    };
    std::vector<Case> cs;
    {
        Image im(90);
        for (uint32_t i = 0; i < 64; ++i) im.descriptor(16 + i, i == 0 ? 1 : 0);
        im.volume(16, 1, 85, kBlock);
        im.directory(85, kBlock, 85, {});
        cs.push_back({"no terminator among 64 descriptors", im.bytes(), ARCERR_BAD_FORMAT, 0});
    }
    {
        Image im = isotest::plain_image({{"F;1", 30, 1, 0}, {"I;1", 30, 1, 0, 1}});
        cs.push_back({"interleaved file", im.bytes(), ARCERR_UNSUPPORTED_TYPE, 1});
    }
    {
        Image im = isotest::plain_image({{std::string(1, '\0'), 20, kBlock, 2}, {"F;1", 30, 1, 0}});
        // Passed over: the walk goes on to F.
        cs.push_back({"a third dot record", im.bytes(), ARCERR_BAD_FORMAT, 1});
    }
    {
        Image im(40);
        im.volume(16, 1, 5000, kBlock);
        im.descriptor(17, 255);
        cs.push_back({"root outside the file", im.bytes(), ARCERR_BAD_FORMAT, 0});
    }
    {
        Image im = isotest::plain_image({{"D", 21, 3 * kBlock, 2}});
        im.directory(21, 3 * kBlock, 20, {{"X;1", 30, 1, 0}});
        cs.push_back({"a directory running into an empty block", im.bytes(), ARCERR_BAD_FORMAT, 2});
    }
    {
        Image im = isotest::plain_image({{"D", 39, 8 * kBlock, 2}});
        im.directory(39, 8 * kBlock, 20, {{"X;1", 30, 1, 0}});
        cs.push_back({"a directory past the end of the file", im.bytes(), ARCERR_READ, 2});
    }
    {
        Image im(30);
        im.volume(16, 1, 20, kBlock);
        im.descriptor(17, 255);
        Bytes b = im.bytes();
        b.resize(17 * kBlock + 100);
        cs.push_back({"descriptors cut short", b, ARCERR_READ, 0});
    }
    for (const Case& c : cs) {
        Harness hx(&arc_format_iso, c.image);
        int end = -1;
        EXPECT_EQ(hx.list(&end).size(), c.members) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
}

// genisoimage's image with the root's first record after the dots made 2
// bytes long (make.sh), as libcdio's malformed2.iso has it: no record is that
// short, so the root cannot be read on, and the listing ends with the damage
// instead of 0 members and o.k.; 7zz and xorriso refuse it too.
TEST(Iso, ARecordTooShortForOneEndsTheListingWithTheDamage) {
    struct Case {
        const char* file;
        int end;
    };
    for (const Case& c : {Case{"plain.iso", 0}, Case{"bad-root-record.iso", ARCERR_BAD_FORMAT}}) {
        Harness hx(&arc_format_iso, ulmtest::fixture_bytes(std::string("iso/") + c.file));
        int end = -1;
        const auto listed = hx.list(&end);
        EXPECT_EQ(end, c.end) << c.file;
        EXPECT_EQ(listed.empty(), c.end != 0) << c.file;
    }
}

TEST(Iso, AnUnknownDescriptorMarksEveryMember) {
    Image im(40);
    im.volume(16, 1, 20, kBlock);
    im.descriptor(17, 7);
    im.directory(20, kBlock, 20, {{"A;1", 30, 1, 0}, {"B;1", 30, 1, 0}});
    im.data(30, "q");
    Harness hx(&arc_format_iso, im.bytes());
    int end = -1;
    auto listed = hx.list(&end);
    ASSERT_EQ(listed.size(), 2u);
    for (auto& l : listed) EXPECT_EQ(l.status, ARCERR_MALFORMED_HEADER) << l.name();
    EXPECT_EQ(end, 0);
    Bytes out;
    EXPECT_EQ(hx.extract(listed[0], &out), 0);
    EXPECT_EQ(out, Bytes{'q'});
}

TEST(Iso, NamesAreCleaned) {
    struct Case {
        std::string raw;
        const char* want;
    };
    const Case cases[] = {
        {"FILE.TXT;1", "FILE.TXT"},
        {"A;B;3", "A;B"},
        {"../../etc/passwd", "etcpasswd"},
        {".../...//x", "x"},  // removed until none is left
        {"..", ".."},
        {"..\\x", "..\\x"},
        {std::string("ok\0tail", 7), "ok"},
        {"SEED.;1", "SEED"},  // the dot before an empty extension separates nothing
        {"EMPTY2.", "EMPTY2"},
        {"A.B;1", "A.B"},
        {"X..;1", "X.."},
        {".;1", "."},
    };
    std::vector<Rec> recs;
    for (const Case& c : cases) recs.push_back({c.raw, 30, 1, 0});
    Harness hx(&arc_format_iso, isotest::plain_image(recs).bytes());
    auto listed = hx.list();
    ASSERT_EQ(listed.size(), std::size(cases));
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].name(), cases[i].want) << i;
}

// A Joliet or Rock Ridge name is the file's own: a dot it ends with stays,
// where an ISO name's dot before an empty extension goes.
TEST(Iso, OnlyIsoNamesLoseTheDotBeforeAnEmptyExtension) {
    Image rock = rock_image({{"PLAIN.;1", 30, 1, 0}, {"SEED.;1", 31, 1, 0, 0, isotest::rr_nm("seed.")}});
    Image joliet(50);
    joliet.volume(16, 1, 20, kBlock);
    joliet.volume(17, 2, 22, kBlock, /*joliet=*/true);
    joliet.descriptor(18, 255);
    joliet.directory(20, kBlock, 20, {{"SEED.;1", 30, 1, 0}});
    joliet.directory(22, kBlock, 22, {{isotest::ucs2("seed."), 30, 1, 0}, {isotest::ucs2("x.y;1"), 31, 1, 0}});
    for (Image* im : {&rock, &joliet}) {
        im->data(30, "s");
        im->data(31, "t");
    }
    const std::pair<Image*, std::vector<std::string>> cases[] = {{&rock, {"PLAIN", "seed."}},
                                                                 {&joliet, {"seed.", "x.y"}}};
    for (const auto& [im, want] : cases) {
        Harness hx(&arc_format_iso, im->bytes());
        int end = -1;
        std::vector<std::string> names;
        for (auto& l : hx.list(&end)) names.push_back(l.name());
        EXPECT_EQ(names, want);
        EXPECT_EQ(end, 0);
    }
}

TEST(Iso, JolietIsPreferredAndItsNamesReachTheHostInUtf8) {
    using isotest::ucs2;
    Image im(50);
    im.volume(16, 1, 20, kBlock);                  // primary: plain names
    im.volume(17, 2, 22, kBlock, /*joliet=*/true);  // Joliet: its own tree
    im.descriptor(18, 255);
    im.directory(20, kBlock, 20, {{"PLAIN;1", 30, 1, 0}});
    im.directory(22, kBlock, 22,
                 {{ucs2("Long name.txt"), 30, 1, 0},
                  {ucs2({'c', 'a', 'f', 0xE9}), 30, 1, 0},
                  {ucs2({0xD834, 0xDD1E, 'x'}), 30, 1, 0},  // a surrogate pair: U+1D11E
                  {ucs2({0xDC00, 'y', 0xD800}), 30, 1, 0},  // lone surrogates
                  {ucs2({0x3A9}), 23, kBlock, 2},
                  {ucs2("after"), 24, kBlock, 2}});
    im.directory(23, kBlock, 22, {{ucs2("in-omega"), 30, 1, 0}, {ucs2("sub"), 25, kBlock, 2}});
    im.directory(25, kBlock, 23, {{ucs2("deeper"), 30, 1, 0}});
    im.directory(24, kBlock, 22, {{ucs2("kept"), 30, 1, 0}});
    im.data(30, "j");
    Harness hx(&arc_format_iso, im.bytes());
    std::vector<std::string> names;
    for (auto& l : hx.list()) names.push_back(l.name());
    // The primary tree's PLAIN points at a file the Joliet tree lists: it
    // is not listed again.
    EXPECT_EQ(names, (std::vector<std::string>{"Long name.txt", "caf\xC3\xA9", "\xF0\x9D\x84\x9Ex",
                                               "\xEF\xBF\xBDy\xEF\xBF\xBD", "\xCE\xA9", "\xCE\xA9/in-omega",
                                               "\xCE\xA9/sub", "\xCE\xA9/sub/deeper", "after", "after/kept"}));
}

TEST(Iso, UnsoundJolietFallsBackToThePrimary) {
    using isotest::ucs2;
    Image im(40);
    im.volume(16, 1, 20, kBlock);
    im.volume(17, 2, 9000, kBlock, true);  // its root lies past the end
    im.descriptor(18, 255);
    im.directory(20, kBlock, 20, {{"PLAIN;1", 30, 1, 0}});
    Harness hx(&arc_format_iso, im.bytes());
    int end = -1;
    auto listed = hx.list(&end);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name(), "PLAIN");
    EXPECT_EQ(listed[0].status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(end, 0);
}

TEST(Iso, Helpers) {
    char t[64] = "a../../b/c..//";
    iso_remove_all(t, "../");
    EXPECT_STREQ(t, "ab/c/");
    iso_remove_all(t, "/");
    EXPECT_STREQ(t, "abc");
    char u[64] = ".....///";  // each removal can make a new occurrence
    iso_remove_all(u, "../");
    EXPECT_STREQ(u, "./");
}

}  // namespace
