// The cabinets of libmspack's test suite (fetched at set-up): the valid ones
// list and extract exactly as the peer does; the hostile ones end with their
// codes, without crash, hang or leak.
#include <dirent.h>

#include <algorithm>
#include <map>

#include "cab_harness.h"
#include "support/module_env.h"

namespace {

std::string suite_dir() { return ulmtest::cached("libmspack-tests/test_files/cabd"); }

std::vector<std::string> suite_files() {
    std::vector<std::string> names;
    std::string dir = suite_dir();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".cab") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Codes of the members, in listing order, for the cabinets the peer refuses
// or that hold members we cannot extract.
const std::map<std::string, std::vector<int>> kHostile = {
    {"bad_folderindex.cab", {0, ARCERR_BAD_HEADER}},
    {"cve-2010-2800-mszip-infinite-loop.cab", {ARCERR_BAD_HEADER}},
    {"cve-2014-9556-qtm-infinite-loop.cab", {ARCERR_BAD_DATA}},
    {"cve-2014-9732-folders-segfault.cab", {0, ARCERR_NOT_FOUND, 0}},
    {"cve-2015-4470-mszip-over-read.cab", {ARCERR_BAD_DATA}},
    {"cve-2015-4471-lzx-under-read.cab", {}},
    {"cve-2018-18584-qtm-max-size-block.cab", {ARCERR_BAD_DATA}},
    {"lzx-main-tree-no-lengths.cab", {ARCERR_BAD_DATA}},
    {"lzx-premature-matches.cab", {ARCERR_BAD_DATA}},
    {"multi_basic_pt1.cab", {ARCERR_MULTI_VOLUME, ARCERR_MULTI_VOLUME, ARCERR_MULTI_VOLUME}},
    {"multi_basic_pt3.cab", {ARCERR_MULTI_VOLUME, ARCERR_MULTI_VOLUME, ARCERR_MULTI_VOLUME}},
    {"partial_nodata.cab", {ARCERR_BAD_HEADER, ARCERR_TOTAL_LOSS}},
    {"partial_shortfile2.cab", {ARCERR_BAD_HEADER}},
    {"bad_signature.cab", {}},
    {"partial_shortheader.cab", {}},
};

TEST(CabPeer, ValidCabinetsMatchThePeer) {
    if (suite_dir().empty() || !cabtest::peer_available()) GTEST_SKIP() << "no libmspack test files or no cabextract";
    int compared = 0;
    for (const std::string& n : suite_files()) {
        std::string path = suite_dir() + "/" + n;
        bool peer_ok = false;
        auto peer = cabtest::peer_extract(path, &peer_ok);
        // Cabinets the peer finds by searching past a decoy are not ours.
        if (!peer_ok || n.rfind("search_", 0) == 0) continue;
        cabtest::CabHarness cab(ulmtest::read_file(path));
        // The structure checks raise no false alarm on a sound cabinet.
        int end = -1;
        for (const cabtest::Listed& l : cab.list(&end)) EXPECT_EQ(l.status, 0) << n << " " << l.member.name;
        EXPECT_EQ(end, 0) << n;
        std::vector<int> codes;
        auto got = cab.extract_all(&codes);
        ASSERT_EQ(got.size(), peer.size()) << n;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(codes[i], 0) << n << " " << got[i].first;
            EXPECT_EQ(got[i].second, peer[cabtest::peer_name(got[i].first)]) << n << " " << got[i].first;
        }
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

// The parts of a set, each read alone: the files continued from or into
// another part are listed without a warning (they answer 28 when
// extracted), and the structure of each part is whole.
TEST(CabPeer, EveryPartOfASetListsWithoutAWarning) {
    if (suite_dir().empty()) GTEST_SKIP() << "no libmspack test files";
    int parts = 0;
    for (const std::string& n : suite_files()) {
        if (n.rfind("multi_basic_pt", 0) != 0) continue;
        cabtest::CabHarness cab(ulmtest::read_file(suite_dir() + "/" + n));
        int end = -1;
        const auto listed = cab.list(&end);
        EXPECT_EQ(end, 0) << n;
        EXPECT_FALSE(listed.empty()) << n;
        for (const cabtest::Listed& l : listed) EXPECT_EQ(l.status, 0) << n << " " << l.member.name;
        ++parts;
    }
    EXPECT_EQ(parts, 5);
}

TEST(CabPeer, HostileCabinetsEndWithTheirCodes) {
    if (suite_dir().empty()) GTEST_SKIP() << "no libmspack test files";
    for (const std::string& n : suite_files()) {
        auto bytes = ulmtest::read_file(suite_dir() + "/" + n);
        {
            cabtest::CabHarness cab(bytes);
            std::vector<int> codes;
            cab.extract_all(&codes);
            auto it = kHostile.find(n);
            if (it != kHostile.end()) EXPECT_EQ(codes, it->second) << n;
        }
        // Backwards, and each member twice: no path may crash or leak.
        cabtest::CabHarness cab(bytes);
        auto listed = cab.list();
        for (size_t i = listed.size(); i-- > 0;) {
            cab.extract(listed[i], nullptr);
            cab.extract(listed[i], nullptr);
        }
    }
}

}  // namespace
