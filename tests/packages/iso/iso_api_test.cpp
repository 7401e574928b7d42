// ISO 9660 images through the module's operations: detection by the
// scanner's whole-file test, extraction to a path, the command line, and the
// test images of libcdio.
#include <gtest/gtest.h>

#include <cctype>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/iso/iso_builder.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using namespace ulmtest;
using isotest::kBlock;
using Bytes = std::vector<uint8_t>;

class IsoApi : public ModuleTest {};

TEST_F(IsoApi, TheWholeFileTestFindsImagesWhenTheFilterAllowsThem) {
    std::string path = fixture("iso/joliet.iso");
    const arc_type_desc_t* iso_only = filter_of({ARCTYPE_ISO9660});
    EXPECT_EQ(detect_path(path, nullptr, nullptr, iso_only), static_cast<int>(ARCTYPE_ISO9660));
    // Disk images lie outside the default filter.
    EXPECT_NE(detect_path(path), static_cast<int>(ARCTYPE_ISO9660));
    // "CD001" in any case; nothing shorter than the first descriptor.
    Bytes b = read_file(path);
    for (int i = 1; i <= 5; ++i) b[32768 + i] = static_cast<uint8_t>(std::tolower(b[32768 + i]));
    EXPECT_EQ(detect_bytes(b, "x", nullptr, nullptr, iso_only), static_cast<int>(ARCTYPE_ISO9660));
    b.resize(34816);
    EXPECT_NE(detect_bytes(b, "x", nullptr, nullptr, iso_only), static_cast<int>(ARCTYPE_ISO9660));

    int err = -1;
    arc_handle_t* h = open_path(path, 0, &err, nullptr, iso_only);
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(all.size(), 17u);
    for (auto& e : all) EXPECT_EQ(e.rc, 0) << e.member.name;
}

TEST_F(IsoApi, AnImageWhoseLastFileIsAZipIsTheImage) {
    // The ZIP's end record lies in the image's last 8 KiB; the descriptor at
    // 32 KiB decides. Without disk images in the filter the ZIP is found.
    std::string path = fixture("iso/zip-last.iso");
    EXPECT_EQ(detect_path(path, nullptr, nullptr, filter_of({ARCTYPE_ZIP, ARCTYPE_ISO9660})),
              static_cast<int>(ARCTYPE_ISO9660));
    EXPECT_EQ(detect_path(path), static_cast<int>(ARCTYPE_ZIP));
    int err = -1;
    arc_handle_t* h = open_path(path, 0, &err, nullptr, filter_of({ARCTYPE_ZIP, ARCTYPE_ISO9660}));
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    std::vector<std::string> names;
    for (auto& e : all) names.push_back(e.member.name);
    EXPECT_EQ(names, (std::vector<std::string>{"DOCS", "DOCS/README", "HELLO.TXT", "ZZ_LAST.ZIP"}));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].bytes, (Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'f', 'r', 'o', 'm', ' ', 't', 'h', 'e', ' ', 'i',
                                   'm', 'a', 'g', 'e', '\n'}));
    EXPECT_EQ(all[3].bytes.size(), 222u);
    EXPECT_EQ(std::string(all[3].bytes.begin(), all[3].bytes.begin() + 4), "PK\3\4");
}

TEST_F(IsoApi, AListingStartedAgainMidwayListsFromTheFirstMember) {
    // The walk of the first listing is dropped for a new one; closing the
    // handle midway frees the second (the sanitizer build checks for leaks).
    int err = -1;
    arc_handle_t* h = open_path(fixture("iso/joliet.iso"), 0, &err, nullptr, filter_of({ARCTYPE_ISO9660}));
    ASSERT_NE(h, nullptr) << err;
    auto names_until = [&](size_t n) {
        std::vector<std::string> names;
        for (arc_member_t* m = api()->first_member(h, &err); m && names.size() < n; m = api()->next_member(h, &err)) {
            const arc_member_info_t* mi = api()->get_member_info(m);
            names.emplace_back(mi->name, mi->name_len);
        }
        return names;
    };
    const std::vector<std::string> whole = names_until(SIZE_MAX);
    ASSERT_EQ(whole.size(), 17u);
    EXPECT_EQ(err, 0);
    const std::vector<std::string> part = names_until(3);
    EXPECT_EQ(part, std::vector<std::string>(whole.begin(), whole.begin() + 3));
    EXPECT_EQ(names_until(SIZE_MAX), whole);
    EXPECT_EQ(names_until(5), std::vector<std::string>(whole.begin(), whole.begin() + 5));
}

// xorriso fills the Joliet tree 35 levels deep; the primary tree holds all
// 101, past level 8 relocated. Every file is listed once: below the Joliet
// tree under its Rock Ridge path.
TEST_F(IsoApi, FilesBelowTheJolietTreeAreListedOnce) {
    int err = -1;
    arc_handle_t* h =
        open_path(fixture("iso/deeper-than-joliet.iso"), 0, &err, nullptr, filter_of({ARCTYPE_ISO9660}));
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    std::map<std::string, int> seen;
    size_t files = 0;
    for (const Extracted& e : extract_all(h, &end)) {
        EXPECT_EQ(e.rc, 0) << e.member.name;
        ++seen[e.member.name];
        if (e.member.kind == ARCKIND_DIR) continue;
        ++files;
        EXPECT_EQ(e.bytes.size(), e.member.size) << e.member.name;
    }
    EXPECT_EQ(end, 0);
    EXPECT_EQ(files, 101u);
    EXPECT_EQ(seen.size(), 203u);  // 101 files, 101 folders, and the Joliet tree's empty rr_moved
    for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
    std::string path = "d1";
    for (int i = 2; i <= 101; ++i) path += "/d" + std::to_string(i);
    EXPECT_EQ(seen.count(path + "/f101.txt"), 1u);
}

TEST_F(IsoApi, JolietNamesPastLatin1AreKept) {
    int err = -1;
    arc_handle_t* h = open_path(fixture("iso/joliet-wide-names.iso"), 0, &err, nullptr, filter_of({ARCTYPE_ISO9660}));
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    std::vector<std::string> names;
    for (const Extracted& e : extract_all(h, &end)) names.push_back(e.member.name);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"utf8", "utf8/\xF0\x9D\x84\x9E-clef.txt",
                                               "utf8/caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.txt",
                                               "utf8/\xE6\x97\xA5\xE6\x9C\xAC",
                                               "utf8/\xE6\x97\xA5\xE6\x9C\xAC/inner.txt"}));
}

void walk(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        out->push_back(r);
        if (e->d_type == DT_DIR) walk(dir + "/" + n, r, out);
    }
    closedir(d);
}

TEST_F(IsoApi, DotNamesStayBelowTheOutputFolder) {
    // The listing keeps ".." and "..\x" as the image has them; extraction to
    // a path keeps them inside the folder.
    isotest::Image im = isotest::plain_image({{"..;1", 30, 2, 0}, {"..\\X;1", 30, 2, 0}, {"OK;1", 30, 2, 0}});
    im.data(30, "hi");
    std::string root = temp_dir();
    host().set_extract_root(root);
    std::string out = root + "/out/deep";
    int err = -1;
    arc_handle_t* h = open_bytes(im.bytes(), ARCTYPE_ISO9660, &err, "x.iso");
    ASSERT_NE(h, nullptr);
    std::vector<std::string> names;
    for (arc_member_t* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err)) {
        const arc_member_info_t* mi = api()->get_member_info(m);
        names.emplace_back(mi->name, mi->name_len);
        api()->extract_to_path(h, m, out.c_str(), names.back().c_str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"..", "..\\X", "OK"}));
    std::vector<std::string> found;
    walk(root, "", &found);
    for (const std::string& f : found) EXPECT_EQ(f.rfind("out", 0), 0u) << f;
    EXPECT_EQ(read_file(out + "/OK"), (Bytes{'h', 'i'}));
}

// The deep chain written out as xorriso writes it (the Joliet tree's empty
// rr_moved aside).
TEST(IsoCli, FilesBelowTheJolietTreeExtractLikeXorriso) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    if (std::system("command -v xorriso >/dev/null") != 0) GTEST_SKIP() << "no xorriso";
    std::string dir = temp_dir(), in = fixture("iso/deeper-than-joliet.iso");
    EXPECT_TRUE(run_tool("'" + cli_path() + "' extract '" + in + "' '" + dir + "/ours' --filter 2000 >/dev/null 2>&1"));
    EXPECT_TRUE(run_tool("xorriso -osirrox on -indev '" + in + "' -extract / '" + dir + "/peer' >/dev/null 2>&1"));
    EXPECT_TRUE(run_tool("rmdir '" + dir + "/ours/rr_moved'"));
    EXPECT_TRUE(run_tool("diff -r '" + dir + "/ours' '" + dir + "/peer' >/dev/null")) << "differs from xorriso";
    run_tool("chmod -R u+w '" + dir + "'");
}

// genisoimage -R without Joliet, written out as bsdtar writes it: the same
// files and folders by their Rock Ridge names, the one relocated for depth
// in its place; the link is not written (the command line says so), and
// genisoimage's relocation folder is left empty.
TEST(IsoCli, RockRidgeExtractsLikeBsdtar) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    if (std::system("command -v bsdtar >/dev/null") != 0) GTEST_SKIP() << "no bsdtar";
    std::string dir = temp_dir(), in = fixture("iso/rock-ridge.iso");
    const RunResult r = run_cli({"extract", "--filter", "2000", in, dir + "/ours"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("lnk: not written"), std::string::npos) << r.out;
    EXPECT_TRUE(run_tool("mkdir '" + dir + "/peer' && bsdtar -x -C '" + dir + "/peer' -f '" + in + "'"));
    EXPECT_TRUE(run_tool("test -L '" + dir + "/peer/lnk' && rm '" + dir + "/peer/lnk'"));
    EXPECT_TRUE(run_tool("rmdir '" + dir + "/ours/rr_moved'"));
    EXPECT_TRUE(run_tool("diff -r '" + dir + "/ours' '" + dir + "/peer' >/dev/null")) << "differs from bsdtar";
}

// xorriso's image of 50,000 files: every entry is listed, as bsdtar and 7zz
// list them. Made here, not kept. xorriso takes minutes to put 50,000 files
// in one folder (each insertion walks the folder), so they stand in 41
// folders, one of 10,000.
TEST_F(IsoApi, AnImageOfFiftyThousandFilesListsEveryEntry) {
    if (std::system("command -v xorriso >/dev/null") != 0) GTEST_SKIP() << "xorriso is not installed";
    const std::string dir = temp_dir();
    ASSERT_TRUE(run_tool("cd '" + dir + "' && mkdir -p t/big && (cd t/big && seq -f 'file%05g.txt' 1 10000 | xargs touch)"
                         " && for i in $(seq -w 1 40); do mkdir t/d$i && (cd t/d$i && seq -f 'file%04g.txt' 1 1000 |"
                         " xargs touch) || exit 1; done && echo last > t/d40/file1000.txt"
                         " && xorriso -report_about SORRY -outdev many.iso -map t / -padding 0 >/dev/null 2>&1"));
    int err = -1;
    arc_handle_t* h = open_path(dir + "/many.iso", ARCTYPE_ISO9660, &err);
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    const std::vector<Member> all = list(h, &end);
    EXPECT_EQ(end, 0);
    size_t files = 0, dirs = 0;
    for (const Member& m : all) (m.kind == ARCKIND_DIR ? dirs : files) += 1;
    EXPECT_EQ(files, 50000u);
    EXPECT_EQ(dirs, 41u);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, "d40/file1000.txt");
    Bytes out;
    EXPECT_EQ(extract(h, all.size() - 1, &out), 0);
    EXPECT_EQ(out, (Bytes{'l', 'a', 's', 't', '\n'}));
}

TEST(IsoCli, ExtractsLike7zz) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    if (std::system("command -v 7zz >/dev/null") != 0) GTEST_SKIP() << "no 7zz";
    std::string dir = temp_dir(), in = fixture("iso/rockridge.iso");
    EXPECT_TRUE(run_tool("'" + cli_path() + "' extract '" + in + "' '" + dir + "/ours' --filter 2000 >/dev/null 2>&1"));
    // 7-Zip takes the Joliet names too, and writes them in UTF-8.
    EXPECT_TRUE(run_tool("cd '" + dir + "' && 7zz x -y -opeer '" + in + "' >/dev/null 2>&1"));
    EXPECT_TRUE(run_tool("diff -r '" + dir + "/ours' '" + dir + "/peer' >/dev/null")) << "differs from 7zz";
}

// Images made by xorriso -md5 on keep an MD5 of every file: the sound ones
// (one session, or a second appended) extract whole with 0, as images
// without them do; in md5-bad.iso (a byte of docs/notes.txt changed, which
// xorriso -check_md5_r reports) that file keeps its bytes and answers 11, the
// others 0. The checksum array changed in any byte fails its own MD5: the
// files extract unchecked, every member listed with the warning 100.
TEST_F(IsoApi, XorrisoMd5sAreChecked) {
    struct Case {
        std::string file;
        Bytes image;
        std::string damaged;  // the member that answers 11
        int status;           // every member's listing status
    };
    std::vector<Case> cases;
    for (const char* f : {"md5.iso", "md5-appended.iso", "xorriso.iso", "plain.iso", "rockridge.iso"})
        cases.push_back({f, fixture_bytes(std::string("iso/") + f), "", 0});
    cases.push_back({"md5-bad.iso", fixture_bytes("iso/md5-bad.iso"), "docs/notes.txt", 0});
    {
        // The array lies in the block before the session's checksum tag; its
        // first entry (the session's MD5) is one its own MD5 covers.
        Bytes b = fixture_bytes("iso/md5.iso");
        const std::string tag = "libisofs_checksum_tag_v1";
        auto at = std::search(b.begin(), b.end(), tag.begin(), tag.end());
        ASSERT_NE(at, b.end());
        b[static_cast<size_t>(at - b.begin()) - kBlock] ^= 0x01;
        cases.push_back({"md5.iso, array changed", b, "", ARCERR_MALFORMED_HEADER});
    }
    std::map<std::string, Bytes> good;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        int err = -1;
        arc_handle_t* h = open_bytes(c.image, ARCTYPE_ISO9660, &err, "x.iso");
        ASSERT_NE(h, nullptr) << err;
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_FALSE(all.empty());
        bool seen = false;
        for (auto& e : all) {
            if (c.file == "md5.iso") good[e.member.name] = e.bytes;
            if (!c.damaged.empty() && e.member.name == c.damaged) {
                seen = true;
                EXPECT_EQ(e.rc, ARCERR_BAD_DATA);
                EXPECT_EQ(e.bytes.size(), e.member.size);
                EXPECT_NE(e.bytes, good[e.member.name]);
                continue;
            }
            EXPECT_EQ(e.rc, 0) << e.member.name;
            EXPECT_EQ(e.member.status, c.status) << e.member.name;
            if (c.file.rfind("md5", 0) == 0 && c.file != "md5-appended.iso")
                EXPECT_EQ(e.bytes, good[e.member.name]) << e.member.name;
        }
        EXPECT_EQ(seen, !c.damaged.empty());
    }
}

// libcdio's test images: three sound ones and three damaged ones.
// copying-rr.iso is read by its Rock Ridge names, and holds three symbolic
// links (isoinfo -R shows them so).
struct CdioCase {
    const char* file;
    size_t members;
    int end;
    size_t links = 0;
};

class IsoCdio : public ModuleTest, public ::testing::WithParamInterface<CdioCase> {};

TEST_P(IsoCdio, ListAndExtractOrEndWithTheirCodes) {
    const CdioCase& c = GetParam();
    std::string path = cached(std::string("libcdio-images/") + c.file);
    if (path.empty()) GTEST_SKIP() << "libcdio's test images are not in the cache (set-up fetches them)";
    int err = -1;
    arc_handle_t* h = open_path(path, ARCTYPE_ISO9660, &err);
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(all.size(), c.members);
    EXPECT_EQ(end, c.end);
    const std::string file = c.file;
    const bool joliet = file == "joliet.iso", rock = file == "copying-rr.iso";
    size_t links = 0;
    for (auto& e : all) {
        EXPECT_EQ(e.rc, 0) << e.member.name;
        if (e.member.kind == ARCKIND_LINK) {
            ++links;
            EXPECT_TRUE(e.bytes.empty()) << e.member.name;
        }
        if (e.member.kind != ARCKIND_FILE) continue;
        std::string iso_path = joliet || rock ? "/" + e.member.name : isotest::iso_record_path(e.member.name);
        Bytes peer = tool_output(std::string("isoinfo ") + (joliet ? "-J " : rock ? "-R " : "") + "-i '" + path +
                                 "' -x '" + iso_path + "'");
        EXPECT_EQ(e.bytes, peer) << e.member.name;
    }
    EXPECT_EQ(links, c.links);
}

INSTANTIATE_TEST_SUITE_P(Libcdio, IsoCdio,
                         ::testing::Values(CdioCase{"joliet.iso", 6, 0}, CdioCase{"copying.iso", 1, 0},
                                           CdioCase{"copying-rr.iso", 8, 0, 3},
                                           CdioCase{"bad-dir.iso", 0, ARCERR_BAD_FORMAT},
                                           CdioCase{"malformed.iso", 0, ARCERR_BAD_FORMAT},
                                           CdioCase{"malformed2.iso", 0, ARCERR_BAD_FORMAT}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
