// Compiled HTML Help through the module: files made by chmcmd and patool's
// sample compared with extract_chmLib, extraction out of listing order, and
// damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using namespace ulmtest;
using Bytes = std::vector<uint8_t>;

class ChmApi : public ModuleTest {
protected:
    // Compares every member with what extract_chmLib writes.
    void compare_with_peer(const std::string& path, size_t members) {
        if (std::system("command -v extract_chmLib >/dev/null") != 0) GTEST_SKIP() << "extract_chmLib is not installed";
        EXPECT_EQ(detect_path(path), static_cast<int>(ARCTYPE_CHM));
        int err = -1;
        arc_handle_t* h = open_path(path, 0, &err);
        ASSERT_NE(h, nullptr) << err;
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(all.size(), members);
        std::string dir = temp_dir();
        ASSERT_TRUE(run_tool("extract_chmLib '" + path + "' '" + dir + "' >/dev/null 2>&1"));
        for (auto& e : all) {
            EXPECT_EQ(e.rc, 0) << e.member.name;
            EXPECT_EQ(e.member.kind, static_cast<uint32_t>(ARCKIND_FILE));
            EXPECT_NE(e.member.name.back(), '/');
            EXPECT_NE(e.member.name.rfind("::", 0), 0u) << e.member.name;
            EXPECT_EQ(e.bytes.size(), e.member.size) << e.member.name;
            if (e.member.size) EXPECT_EQ(e.bytes, read_file(dir + "/" + e.member.name)) << e.member.name;
        }
    }
};

TEST_F(ChmApi, ChmcmdFileLikeExtractChmLib) { compare_with_peer(fixture("chm/pages.chm"), 19); }

TEST_F(ChmApi, PatoolSampleLikeExtractChmLib) {
    std::string path = cached("samples/patool/t.chm");
    if (path.empty()) GTEST_SKIP() << "patool's t.chm is not in the cache";
    compare_with_peer(path, 29);
}

TEST_F(ChmApi, ListedBySectionAndOffsetAndExtractedInAnyOrder) {
    int err = -1;
    arc_handle_t* h = open_path(fixture("chm/pages.chm"), 0, &err);
    ASSERT_NE(h, nullptr);
    auto in_order = extract_all(h);
    std::vector<std::string> pages;
    for (auto& e : in_order)
        if (e.member.name.rfind("page", 0) == 0) pages.push_back(e.member.name);
    // chmcmd compresses the pages in project order; the directory sorts by name
    // too, so the order shows only that nothing was shuffled.
    EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
    EXPECT_EQ(pages.size(), 12u);
    // Backwards: every member restarts from the reset point before it.
    for (size_t i = in_order.size(); i-- > 0;) {
        Bytes out;
        EXPECT_EQ(extract(h, i, &out), 0) << in_order[i].member.name;
        EXPECT_EQ(out, in_order[i].bytes) << in_order[i].member.name;
    }
}

Bytes patched(const std::string& find, const std::string& replace) {
    Bytes b = fixture_bytes("chm/pages.chm");
    auto at = std::search(b.begin(), b.end(), find.begin(), find.end());
    EXPECT_NE(at, b.end()) << find;
    if (at != b.end()) std::copy(replace.begin(), replace.end(), at);
    return b;
}

TEST_F(ChmApi, DamagedFiles) {
    {
        // Without its NameList entry the file cannot say what its sections are.
        int err = -1;
        arc_handle_t* h = open_bytes(patched("::DataSpace/NameList", "::DataSpace/NameLisX"), ARCTYPE_CHM, &err);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    }
    {
        int err = -1;
        arc_handle_t* h = open_bytes(patched("ITSP", "ITSQ"), ARCTYPE_CHM, &err);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_BAD_HEADER);
    }
    {
        // Damage in the LZX stream fails the members of its frames, and the
        // module neither crashes nor hangs.
        Bytes b = fixture_bytes("chm/pages.chm");
        for (size_t i = b.size() / 2; i < b.size() / 2 + 2000; ++i) b[i] ^= 0xA5;
        int err = -1;
        arc_handle_t* h = open_bytes(b, ARCTYPE_CHM, &err);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        bool failed = false;
        for (auto& e : all) failed = failed || e.rc == ARCERR_BAD_DATA || e.rc == ARCERR_BAD_TABLE;
        EXPECT_TRUE(failed);
    }
}

// pages.chm with one byte of its LZX section changed (make.sh): the frame's
// bits end out of step with where the reset table starts the next one. 7zz t
// reports a data error; every member from that frame on is damaged, the
// others whole.
TEST_F(ChmApi, AFrameThatEndsOutOfStepIsDamaged) {
    int err = -1;
    arc_handle_t* g = open_path(fixture("chm/pages.chm"), 0, &err);
    ASSERT_NE(g, nullptr) << err;
    const auto good = extract_all(g);
    close(g);
    arc_handle_t* h = open_path(fixture("chm/pages-bad-byte.chm"), 0, &err);
    ASSERT_NE(h, nullptr) << err;
    const auto got = extract_all(h);
    close(h);
    ASSERT_EQ(good.size(), 19u);
    ASSERT_EQ(got.size(), good.size());
    size_t damaged = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].member.name);
        if (got[i].rc == ARCERR_OK) {
            EXPECT_EQ(got[i].bytes, good[i].bytes);
            continue;
        }
        EXPECT_EQ(got[i].rc, ARCERR_BAD_DATA);
        ++damaged;
    }
    EXPECT_GT(damaged, 0u);
}

// Bytes changed inside the LZX section and cuts: every copy that 7zz t
// rejects is told (the format stores no checksum: a change that keeps the
// stream in step, a literal for another or a match's offset bits, no reader
// can tell).
class ChmDamage : public DamageTest {};

TEST_F(ChmDamage, ChangedLzxBitsThePeerRejectsAreTold) {
    if (!run_tool("command -v 7zz >/dev/null")) GTEST_SKIP() << "7zz is not installed";
    const Bytes good = fixture_bytes("chm/pages.chm");
    DamagePlan plan;
    plan.flips = 40;
    plan.cuts = 8;
    plan.flip_from = good.size() / 2;  // the LZX section
    plan.flip_to = good.size();
    plan.peer = "7zz t";
    const DamageTally t = judge_damage("chm/pages.chm", ARCTYPE_CHM, plan);
    std::printf("chm/pages.chm LZX bits: %d tried, %d told, %d taken by 7zz too\n", t.tried, t.told, t.peer_took);
    EXPECT_GT(t.told, 20);
    for (const std::string& w : t.called_whole) ADD_FAILURE() << w;
}

TEST(ChmCli, ReachesTheFormat) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    std::string dir = temp_dir();
    EXPECT_TRUE(run_tool("'" + cli_path() + "' extract '" + fixture("chm/pages.chm") + "' '" + dir + "' >/dev/null 2>&1"));
    EXPECT_EQ(read_file(dir + "/rand.bin").size(), 20000u);
}

}  // namespace
