// The version strings and the record layouts they select, and installers of
// every version read through those layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "installers/inno/inno_layouts.h"
#include "installers/inno/inno_records.h"
#include "installers/inno/inno_version_table.h"
#include "installers/inno/inno_versions.h"
#include "support/inno_builder.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

uint32_t version_of(const std::string& text) {
    uint8_t buf[64] = {};
    std::memcpy(buf, text.data(), std::min<size_t>(text.size(), 64));
    return inno_version_from_string(buf);
}

TEST(InnoVersions, StringsGiveTheirIndex) {
    struct Case {
        const char* text;
        uint32_t index;
    } cases[] = {
        {"Inno Setup Setup Data (5.5.7) (u)", 111},
        {"Inno Setup Setup Data (5.5.7)", 110},
        {"Inno Setup Setup Data (6.0.0)", 2},
        {"Inno Setup Setup Data (6.0.0) (u)", 112},
        {"Inno Setup Setup Data (6.7.0)", 124},
        {"Inno Setup Setup Data (6.6.2)", 1},
        {"Inno Setup Setup Data (6.8.0)", 1},
        {"Inno Setup Setup Data (6.4.0)", 2},
        {"Inno Setup Setup Data (1.3.21)", 2},
        {"Inno Setup Setup Data (2.0.18)", 3},
        {"Inno Setup Setup Data (3.0.6.1)", 12},
        {"Inno Setup Setup Data (3.0.6)", 10},
        {"My Inno Setup Extensions Setup Data (3.0.4)", 8},
        {"Inno Setup Setup Data (5.5.0)", 104},
        {"Inno Setup Setup Data (5.5.3)", 104},
        {"Inno Setup Setup Data (5.5.3) (u)", 106},
        {"Inno Setup Setup Data (5.1.14)", 65},
        {"Inno Setup Setup Data (5.3.11) (u)", 94},
        {"Inno Setup Setup Data (5.4.2)", 99},
        {"Inno Setup Setup Data (6.3.0) (u)", 116},
        {"Inno Setup Setup Data (6.5.2)", 121},
        {"Inno Setup Setup Data 5.5.7", 0},
        {"Inno Setup Setup Dat (5.5.7)", 0},
        {"Some other text entirely", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(version_of(c.text), c.index) << c.text;
}

TEST(InnoVersions, MarkAfterTheFirstNulIsNotSeen) {
    uint8_t buf[64] = {};
    std::memcpy(buf, "Inno Setup Setup Data (5.5.7)", 29);
    std::memcpy(buf + 40, "(u)", 3);
    EXPECT_EQ(inno_version_from_string(buf), 110u);
}

// The strings' own mark says which builds store UTF-16: from 5.3, when the
// Unicode builds came, "(u)" names a Unicode layout and a string without it
// an 8-bit one, up to the releases from 6.0 on, which are built as Unicode
// alone; before 5.3 every layout is 8-bit. (Which strings are ambiguous is
// judged by the probes' choices, InnoAmbiguousVersions.ProbesChooseTheLayout.)
TEST(InnoVersions, TheUnicodeMarkNamesAUnicodeLayout) {
    enum Builds { kAnsi, kBoth, kUnicode };
    const struct {
        const char* version;
        Builds builds;
    } cases[] = {
        {"2.0.18", kAnsi}, {"3.0.6.1", kAnsi}, {"4.2.3", kAnsi}, {"5.1.14", kAnsi}, {"5.3.11", kBoth},
        {"5.4.2", kBoth},  {"5.5.0", kBoth},   {"5.5.7", kBoth}, {"6.0.0", kUnicode}, {"6.3.0", kUnicode},
        {"6.5.2", kUnicode}, {"6.7.0", kUnicode},
    };
    for (const auto& c : cases) {
        const std::string plain = std::string("Inno Setup Setup Data (") + c.version + ")";
        if (c.builds != kUnicode) {
            const uint32_t i = version_of(plain);
            ASSERT_GT(i, uint32_t(INNO_VERSION_UNKNOWN)) << plain;
            EXPECT_EQ(inno_version_is_unicode(i), 0) << plain;
        }
        if (c.builds != kAnsi) {
            const uint32_t i = version_of(plain + " (u)");
            ASSERT_GT(i, uint32_t(INNO_VERSION_UNKNOWN)) << plain << " (u)";
            EXPECT_EQ(inno_version_is_unicode(i), 1) << plain << " (u)";
        }
    }
}

struct Want {
    uint32_t s, a;
    uint64_t f;
};

Want layout(inno_layout_fn fn, uint32_t i, bool* found) {
    Want w{777, 777, 777};
    *found = fn(i, &w.s, &w.a, &w.f);
    return w;
}

void expect_layout(inno_layout_fn fn, uint32_t i, Want want, const char* what) {
    bool found = false;
    Want got = layout(fn, i, &found);
    EXPECT_TRUE(found) << what << " " << i;
    EXPECT_EQ(got.s, want.s) << what << " " << i;
    EXPECT_EQ(got.a, want.a) << what << " " << i;
    EXPECT_EQ(got.f, want.f) << what << " " << i;
}

// The version table names each version string once: every number a row
// claims, with the marks the row accepts, comes back as that row's index.
// A row added for a new release that overlaps another fails here.
TEST(InnoVersionTable, EveryRowsStringsGiveItsIndex) {
    for (uint32_t i = 0; i <= INNO_VERSION_MAX; ++i) {
        const inno_version_row_t* r = inno_version_row(i);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->index, i);
        if (!r->first) continue;
        for (uint32_t n = r->first; n <= r->last; ++n) {
            const uint32_t patch = n % 100;
            std::string v = std::to_string(n / 1000) + "." + std::to_string(n / 100 % 10) + "." +
                            (n == 3061 ? std::string("6.1") : std::to_string(patch));
            for (bool u : {false, true}) {
                const bool accepted = r->mark == INNO_MARK_ANY || (r->mark == INNO_MARK_WITH) == u;
                if (!accepted) continue;
                EXPECT_EQ(version_of("Inno Setup Setup Data (" + v + ")" + (u ? " (u)" : "")), i) << v << u;
            }
        }
    }
    EXPECT_EQ(inno_version_row(INNO_VERSION_MAX + 1), nullptr);
}

TEST(InnoLayouts, EveryKindRefusesIndicesWithoutLayout) {
    for (uint32_t kind = INNO_KIND_LANGUAGE; kind <= INNO_KIND_LAST; ++kind) {
        for (uint32_t i : {0u, 1u, 2u, 113u, 114u, 125u}) {
            bool found = true;
            Want w = layout(inno_layout_of_kind(kind), i, &found);
            EXPECT_FALSE(found) << kind << " " << i;
            EXPECT_EQ(w.s, 777u);
        }
    }
    for (uint32_t i : {0u, 1u, 2u, 113u, 114u}) expect_layout(inno_layout_k0, i, {0, 0, 0}, "k0");
    bool found = true;
    layout(inno_layout_k0, INNO_VERSION_MAX + 1, &found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(inno_layout_k0(3, nullptr, nullptr, nullptr));
    EXPECT_EQ(inno_layout_of_kind(INNO_KIND_LAST + 1), nullptr);
}

// The rows follow the releases: a later index never starts at an older
// version than the one before it (an 8-bit and a Unicode row share theirs).
TEST(InnoVersionTable, RowsAscendByVersion) {
    uint32_t first = 0, at = 0;
    for (uint32_t i = 0; i <= INNO_VERSION_MAX; ++i) {
        const inno_version_row_t* r = inno_version_row(i);
        ASSERT_NE(r, nullptr);
        if (!r->first) continue;
        EXPECT_LE(r->first, r->last) << i;
        EXPECT_GE(r->first, first) << "index " << i << " comes after index " << at;
        first = r->first, at = i;
    }
}

// Every index with a layout of its own has a setup header to read.
TEST(InnoLayouts, EveryLayoutHasASetupHeader) {
    for (uint32_t i = 3; i <= INNO_VERSION_MAX; ++i) {
        if (i == 113 || i == 114) continue;
        bool found = false;
        Want w = layout(inno_layout_k0, i, &found);
        EXPECT_TRUE(found) << i;
        EXPECT_GT(w.f, 100u) << i;
    }
}

// An ambiguous row's probe chooses among layouts the table has.
TEST(InnoVersionTable, AmbiguousRowsSettleOnLayouts) {
    for (uint32_t i = 0; i <= INNO_VERSION_MAX; ++i) {
        const inno_version_row_t* r = inno_version_row(i);
        EXPECT_EQ(inno_version_is_ambiguous(i) != 0, r->settle_to[0] != 0) << i;
        for (uint32_t to : r->settle_to) {
            if (!to) continue;
            bool found = false;
            layout(inno_layout_k0, to, &found);
            EXPECT_TRUE(found) << i << " settles on " << to;
        }
    }
}

}  // namespace

// The layouts read as the installers of their versions. Each index with a
// layout and a version string of its own gets an installer with two records of
// every kind it has (so a record kind's layout changing at a version boundary
// is crossed on both sides), two files in a language; the module must list
// and extract exactly what it holds, and innoextract, whose layouts are its
// own, must list and test it too (up to 6.0.5, the last release it knows). A
// wrong string, ANSI-string or fixed-byte count anywhere moves every record
// behind it, and the names, the counts or the data no longer come out.
namespace ulmtest {
namespace {

bool have_peer() { return run_tool("innoextract --version >/dev/null 2>&1"); }

// The indices with a version string and a layout of their own.
std::vector<uint32_t> indices_with_strings() {
    std::vector<uint32_t> out;
    for (uint32_t i = 3; i <= INNO_VERSION_MAX; ++i) {
        uint32_t s, a;
        uint64_t fixed = 0;
        // 6.0.1 and 6.0.2 name others' layouts; their probes are tested apart.
        if (inno_version_row(i)->first && inno_layout_k0(i, &s, &a, &fixed) && fixed) out.push_back(i);
    }
    return out;
}

inno::Installer installer_of(uint32_t v) {
    inno::Installer s;
    s.index = v;
    // 4.2.5's method byte knows only bzip2 and LZMA; the others take zlib.
    s.method = v == 39 ? inno::kLzma : inno::kZlib;
    s.languages = 1;
    s.language_name = "english";
    s.each_kind = 2;
    s.min_windows = 0x04000000;  // the large word the 4.2.3 probe looks for behind the counts
    s.texts[0] = inno::text("LICENSE");
    s.entries.push_back({"app\\readme.txt", inno::text("read me first")});
    s.entries.push_back({"app\\data.bin", inno::sample(5000, v)});
    return s;
}

class InnoLayoutsRead : public ModuleTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(InnoLayoutsRead, ModuleListsWhatTheInstallerHolds) {
    const uint32_t v = GetParam();
    const inno::Installer s = installer_of(v);
    arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0) << "index " << v;
    size_t found = 0;
    for (const inno::Entry& e : s.entries) {
        for (const auto& g : got) {
            if (g.member.name != e.name) continue;
            ++found;
            EXPECT_EQ(g.rc, 0) << "index " << v << ": " << e.name;
            EXPECT_EQ(g.member.size, e.data.size()) << "index " << v << ": " << e.name;
            EXPECT_TRUE(g.bytes == e.data) << "index " << v << ": " << e.name;
        }
    }
    EXPECT_EQ(found, s.entries.size()) << "index " << v;
    bool license = false;
    for (const auto& g : got) license |= g.bytes == s.texts[0];
    EXPECT_TRUE(license) << "index " << v;
}

TEST_P(InnoLayoutsRead, InnoextractReadsTheSameInstaller) {
    const uint32_t v = GetParam();
    if (inno_version_row(v)->first > 6005) GTEST_SKIP() << "innoextract 1.9 reads versions up to 6.0.5";
    if (!have_peer()) GTEST_SKIP() << "innoextract is not installed";
    // innoextract reads a release it does not list with the layout of the
    // nearest one it does; for 5.4.3 that is 5.4.2's, whose 8-bit header is a
    // byte shorter, so it cannot read this one.
    if (v == 101) GTEST_SKIP() << "innoextract 1.9 reads 5.4.3 as 5.4.2";
    const inno::Installer s = installer_of(v);
    const std::string path = temp_dir() + "/setup.exe";
    write_file(path, s.build());
    RunResult l = run_program({"innoextract", "-l", path});
    EXPECT_EQ(l.status, 0) << "index " << v << "\n" << l.out << l.err;
    EXPECT_NE(l.out.find("\"app/readme.txt\" (13 B)"), std::string::npos) << "index " << v << "\n" << l.out;
    EXPECT_NE(l.out.find("\"app/data.bin\" (4.88 KiB)"), std::string::npos) << "index " << v << "\n" << l.out;
    RunResult t = run_program({"innoextract", "-t", "-q", path});
    EXPECT_EQ(t.status, 0) << "index " << v << "\n" << t.out << t.err;
}

INSTANTIATE_TEST_SUITE_P(Indices, InnoLayoutsRead, ::testing::ValuesIn(indices_with_strings()),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return "index" + std::to_string(i.param); });

}  // namespace
}  // namespace ulmtest
