/*
 * Prints, for each cabinet of a cached peer test set, how this reader's members compare with what
 * cabextract writes. It is a report to read: differences and error codes are printed and do not
 * fail the test, though the harness's own expectations still can.
 */
#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "cab_harness.h"
#include "support/module_env.h"

TEST(CabExplore, PeerSuite) {
    std::string dir = ulmtest::cached("libmspack-tests/test_files/cabd");
    if (dir.empty()) GTEST_SKIP();
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) if (std::string(e->d_name).find(".cab") != std::string::npos) names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order; sorting keeps reports comparable between runs.
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
        std::string path = dir + "/" + n;
        cabtest::CabHarness cab(ulmtest::read_file(path));
        std::vector<int> codes;
        auto got = cab.extract_all(&codes);
        bool ok = false;
        auto peer = cabtest::peer_extract(path, &ok);
        std::printf("%-45s peer %s (%zu files)\n", n.c_str(), ok ? "ok" : "FAIL", peer.size());
        for (size_t i = 0; i < got.size(); ++i) {
            auto it = peer.find(cabtest::peer_name(got[i].first));
            // "no peer" also appears for every member when cabextract is not installed, as the map
            // is then empty.
            const char* cmp = it == peer.end() ? "no peer" : it->second == got[i].second ? "same" : "DIFF";
            std::printf("    %-30s rc %3d size %6zu %s\n", got[i].first.c_str(), codes[i], got[i].second.size(), cmp);
        }
    }
}
