// HFS+ and HFS volumes through the module: volumes made by xorriso and
// hfsutils compared with 7-Zip's reading, HFSX by patching one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/hfs/hfs_builder.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using namespace ulmtest;
using hfstest::utf8_of;
using Bytes = std::vector<uint8_t>;

class HfsFixtures : public ModuleTest {
protected:
    // wide: names in UTF-16LE (HFS+), else the volume's 8-bit bytes.
    std::map<std::string, Bytes> files_of(const Bytes& image, int* end, std::vector<Extracted>* all_out = nullptr,
                                          bool wide = true) {
        int err = -1;
        arc_handle_t* h = open_bytes(image, ARCTYPE_HFS, &err, "x.hfs");
        EXPECT_NE(h, nullptr) << err;
        if (!h) return {};
        auto all = extract_all(h, end);
        std::map<std::string, Bytes> got;
        for (auto& e : all) {
            EXPECT_EQ(e.rc, 0) << e.member.name;
            if (e.member.kind == ARCKIND_FILE) got[wide ? utf8_of(e.member.name) : e.member.name] = e.bytes;
        }
        if (all_out) *all_out = all;
        return got;
    }
};

// Every file 7-Zip extracts from a volume (below its volume-name folder).
std::map<std::string, Bytes> peer_files(const std::string& path, const std::string& top) {
    std::map<std::string, Bytes> want;
    std::string dir = temp_dir();
    if (!run_tool("7zz x -tHFS -y -o'" + dir + "' '" + path + "' >/dev/null 2>&1")) return want;
    Bytes names = tool_output("cd '" + dir + "/" + top + "' && find . -type f | sed 's|^\\./||' | sort");
    std::string line;
    for (uint8_t ch : names) {
        if (ch != '\n') {
            line.push_back(static_cast<char>(ch));
            continue;
        }
        want[line] = read_file(dir + "/" + top + "/" + line);
        line.clear();
    }
    return want;
}

TEST_F(HfsFixtures, PlusVolumeMatchesSevenZip) {
    if (std::system("command -v 7zz >/dev/null") != 0) GTEST_SKIP() << "7zz is not installed";
    std::string path = fixture("hfs/plus.hfs");
    EXPECT_EQ(detect_path(path, nullptr, nullptr, filter_of({ARCTYPE_HFS})), static_cast<int>(ARCTYPE_HFS));
    int end = -1;
    std::vector<Extracted> all;
    auto got = files_of(read_file(path), &end, &all);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(got, peer_files(path, "HFSTEST"));
    std::map<std::string, uint32_t> kinds;
    for (auto& e : all) kinds[utf8_of(e.member.name)] = e.member.kind;
    EXPECT_EQ(kinds["dir"], static_cast<uint32_t>(ARCKIND_DIR));
    EXPECT_EQ(kinds["dir/sub"], static_cast<uint32_t>(ARCKIND_DIR));
    EXPECT_EQ(kinds["link"], static_cast<uint32_t>(ARCKIND_LINK));
    EXPECT_EQ(kinds["cafe\xCC\x81.txt"], static_cast<uint32_t>(ARCKIND_FILE));  // names are stored decomposed
    EXPECT_EQ(all.size(), 159u);  // 155 files, 3 folders, 1 link
    for (auto& e : all)
        if (e.member.kind == ARCKIND_FILE) EXPECT_EQ(e.member.flags, static_cast<uint32_t>(ARCFLAG_STORED));
}

TEST_F(HfsFixtures, HfsxByPatchingTheSignature) {
    Bytes b = read_file(fixture("hfs/plus.hfs"));
    for (size_t at : {size_t{1024}, b.size() - 1024}) {
        b[at] = 'H';
        b[at + 1] = 'X';
        b[at + 3] = 5;
    }
    EXPECT_EQ(detect_bytes(b, "x.hfs", nullptr, nullptr, filter_of({ARCTYPE_HFS})), static_cast<int>(ARCTYPE_HFS));
    int end = -1;
    auto got = files_of(b, &end);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(got.size(), 155u);
    EXPECT_EQ(got["a.txt"], Bytes({'h', 'e', 'l', 'l', 'o', ',', ' ', 'h', 'f', 's', '\n'}));
}

TEST_F(HfsFixtures, ClassicVolumeFromHfsutils) {
    std::string path = fixture("hfs/classic.hfs");
    EXPECT_EQ(detect_path(path, nullptr, nullptr, filter_of({ARCTYPE_HFS})), static_cast<int>(ARCTYPE_HFS));
    int end = -1;
    std::vector<Extracted> all;
    auto got = files_of(read_file(path), &end, &all, false);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 5u);
    std::map<std::string, uint32_t> kinds;
    for (auto& e : all) kinds[e.member.name] = e.member.kind;
    EXPECT_EQ(kinds, (std::map<std::string, uint32_t>{{"Folder", ARCKIND_DIR},
                                                      {"Folder/Inner", ARCKIND_DIR},
                                                      {"Folder/Big.txt", ARCKIND_FILE},
                                                      {"Folder/Inner/Deep.txt", ARCKIND_FILE},
                                                      {"Hello.txt", ARCKIND_FILE}}));
    EXPECT_EQ(got["Hello.txt"], Bytes({'h', 'e', 'l', 'l', 'o', ',', ' ', 'h', 'f', 's', '\n'}));
    EXPECT_EQ(got["Folder/Inner/Deep.txt"], Bytes({'d', 'e', 'e', 'p', '\n'}));
    // The same text as the HFS+ volume's big.txt, cut at 20,000 bytes.
    Bytes big;
    {
        int e2 = -1;
        auto plus = files_of(read_file(fixture("hfs/plus.hfs")), &e2);
        big = plus["dir/big.txt"];
    }
    ASSERT_GE(big.size(), 20000u);
    big.resize(20000);
    EXPECT_EQ(got["Folder/Big.txt"], big);
}

TEST_F(HfsFixtures, CliListsAndExtracts) {
    std::string path = fixture("hfs/plus.hfs");
    RunResult r = run_cli({"list", "--type", "2003", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("dir/sub/deep.txt"), std::string::npos);
    std::string dir = temp_dir();
    r = run_cli({"extract", "--type", "2003", path, dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/dir/sub/deep.txt"), Bytes({'d', 'e', 'e', 'p', '\n'}));
}

}  // namespace
