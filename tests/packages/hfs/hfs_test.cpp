// HFS+ and HFS volumes through the module: volumes made by xorriso and
// hfsutils compared with 7-Zip's reading, HFSX by patching one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "abi.h"
#include "packages/hfs/hfs_builder.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using namespace ulmtest;
using hfstest::utf8_of;
using hfstest::PlusBuilder;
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

TEST_F(HfsFixtures, ClassicCatalogInCaseInsensitiveOrder) {
    // hfsutils sorts "docs" before "Forked" before "readme"; a lookup in
    // byte order lost every item below the root. The file with a resource
    // fork yields its data fork.
    std::string path = fixture("hfs/forks.hfs");
    EXPECT_EQ(detect_path(path, nullptr, nullptr, filter_of({ARCTYPE_HFS})), static_cast<int>(ARCTYPE_HFS));
    int end = -1;
    std::vector<Extracted> all;
    auto got = files_of(read_file(path), &end, &all, false);
    EXPECT_EQ(end, 0);
    std::map<std::string, uint32_t> kinds;
    for (auto& e : all) kinds[e.member.name] = e.member.kind;
    EXPECT_EQ(kinds, (std::map<std::string, uint32_t>{{"docs", ARCKIND_DIR},
                                                      {"docs/Inner", ARCKIND_DIR},
                                                      {"docs/Inner/Deep.txt", ARCKIND_FILE},
                                                      {"docs/notes.txt", ARCKIND_FILE},
                                                      {"Forked", ARCKIND_FILE},
                                                      {"readme", ARCKIND_FILE},
                                                      {"Top.txt", ARCKIND_FILE}}));
    auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
    EXPECT_EQ(got["Forked"], text("data fork of the file that has a resource fork\n"));
    EXPECT_EQ(got["readme"], text("read me first\n"));
    EXPECT_EQ(got["Top.txt"], text("top level\n"));
    EXPECT_EQ(got["docs/notes.txt"], text("notes in docs\n"));
    EXPECT_EQ(got["docs/Inner/Deep.txt"], text("deep inside\n"));
}

// Every path hls -R shows of a classic volume, folders and files alike (the
// volume is mounted for hfsutils under a home of its own, where hmount keeps
// its state). Empty when hfsutils is missing.
std::set<std::string> hls_paths(const std::string& path) {
    const std::string home = temp_dir();
    const Bytes out = tool_output("export HOME='" + home + "'; hmount '" + path + "' >/dev/null && hls -1aR; humount >/dev/null");
    std::set<std::string> paths;
    std::string folder, line;  // folder: the section's path, "a/b/" form
    for (uint8_t ch : out) {
        if (ch != '\n') {
            line.push_back(static_cast<char>(ch));
            continue;
        }
        if (line.size() > 1 && line.front() == ':' && line.back() == ':') {
            folder = line.substr(1, line.size() - 2);
            std::replace(folder.begin(), folder.end(), ':', '/');
            folder += '/';
        } else if (!line.empty()) {
            paths.insert(folder + line);
        }
        line.clear();
    }
    return paths;
}

Bytes numbered_lines(const char* format, int count) {
    std::string s;
    char line[32];
    for (int i = 0; i < count; ++i) s += std::string(line, std::snprintf(line, sizeof line, format, i));
    return Bytes(s.begin(), s.end());
}

// hfsutils' volume whose catalog, and one file's data fork, go on in the
// extents overflow file past the three extents their records hold.
TEST_F(HfsFixtures, ClassicExtentsPastTheThreeInlineAreFollowed) {
    const std::string path = fixture("hfs/many.hfs");
    int end = -1;
    std::vector<Extracted> all;
    auto got = files_of(read_file(path), &end, &all, false);
    EXPECT_EQ(end, 0);
    std::set<std::string> names;
    size_t folders = 0;
    for (const auto& e : all) {
        names.insert(e.member.name);
        if (e.member.kind == ARCKIND_DIR) ++folders;
    }
    EXPECT_EQ(folders, 100u);
    EXPECT_EQ(got.size(), 187u);  // 160 small files, 26 pads, frag.bin
    if (run_tool("command -v hls >/dev/null")) EXPECT_EQ(names, hls_paths(path));
    EXPECT_EQ(got["frag.bin"], numbered_lines("frag line %05d\n", 9375));
    EXPECT_EQ(got["pad51"], numbered_lines("pad line %06d\n", 1024));
    EXPECT_EQ(got["d061/f160.txt"], Bytes({'f', 'i', 'l', 'e', ' ', '1', '6', '0', '\n'}));
}

// hfsutils' volume and the HFS side of genisoimage's hybrid, their names
// starting with MacRoman letters above 0x7F (make.sh): the catalog is sorted
// by the Mac OS name order, in which each accented letter stands beside its
// plain one, and is read in the order the volume keeps it. Every folder and
// file is listed, as hls shows them, each file holding its own name and a
// line end (genisoimage's Desktop files aside).
TEST_F(HfsFixtures, ClassicNamesInTheMacOrderAreAllListed) {
    struct Case {
        const char* file;
        size_t folders, files;
    };
    for (const Case& c : {Case{"hfs/macroman.hfs", 3, 45}, Case{"hfs/macroman-hybrid.iso", 1, 33}}) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file);
        int end = -1;
        std::vector<Extracted> all;
        const auto got = files_of(read_file(path), &end, &all, false);
        EXPECT_EQ(end, 0);
        std::set<std::string> names;
        size_t folders = 0;
        for (const auto& e : all) {
            names.insert(e.member.name);
            folders += e.member.kind == ARCKIND_DIR;
        }
        EXPECT_EQ(folders, c.folders);
        EXPECT_EQ(got.size(), c.files);
        if (run_tool("command -v hls >/dev/null")) EXPECT_EQ(names, hls_paths(path));
        for (const auto& [name, bytes] : got) {
            const std::string own = name.substr(name.rfind('/') + 1) + "\n";
            if (own.rfind("Desktop D", 0) != 0) EXPECT_EQ(bytes, Bytes(own.begin(), own.end())) << name;
        }
    }
}

uint32_t be32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

// Every folder and file of a classic volume as listed and extracted, by path.
struct ClassicListing {
    std::map<std::string, Bytes> files;
    std::set<std::string> names;  // folders and files
    int end = -1;
};

// Classic volumes whose allocation blocks are no power of two, as hformat
// makes them: the least multiple of 512 that counts the volume in 65,535
// blocks (1,536 bytes from 64 MiB, over 16 KiB above 1 GiB). The committed
// volume of 1,536-byte blocks (make.sh: a file in four extents, the last in
// the extents overflow file, among 127 pads of zeros) and volumes hformat
// makes here, sparse, of the sizes where it picks 2,560 to 32,768 bytes:
// every folder and file is listed as hls shows it and holds what was copied
// in (13 "Format is bad." and nothing listed before).
TEST_F(HfsFixtures, ClassicBlocksOfAnyMultipleOf512AreRead) {
    auto read_volume = [&](arc_handle_t* h) {
        ClassicListing l;
        for (auto& e : extract_all(h, &l.end)) {
            EXPECT_EQ(e.rc, 0) << e.member.name;
            l.names.insert(e.member.name);
            if (e.member.kind == ARCKIND_FILE) l.files[e.member.name] = e.bytes;
        }
        return l;
    };
    const bool hfsutils = run_tool("command -v hformat >/dev/null && command -v hls >/dev/null");
    {
        int err = -1;
        Bytes vol;
        arc_handle_t* xz = open_bytes(fixture_bytes("hfs/odd-blocks.hfs.xz"), ARCTYPE_XZ, &err, "x.hfs.xz");
        ASSERT_NE(xz, nullptr) << err;
        ASSERT_EQ(extract(xz, 0, &vol), 0);
        ASSERT_GT(vol.size(), 2048u);
        EXPECT_EQ(be32(vol, 1024 + 20), 1536u);  // the allocation block size
        const std::string path = temp_dir() + "/odd-blocks.hfs";
        write_file(path, vol);
        arc_handle_t* h = open_path(path, ARCTYPE_HFS, &err);
        ASSERT_NE(h, nullptr) << err;
        ClassicListing l = read_volume(h);
        EXPECT_EQ(l.end, 0);
        EXPECT_EQ(l.files.size(), 129u);  // 127 pads, frag.bin, Hello.txt
        if (hfsutils) EXPECT_EQ(l.names, hls_paths(path));
        for (const auto& [name, bytes] : l.files)
            if (name[0] == 'p') EXPECT_EQ(bytes, Bytes(262144, 0)) << name;
        const std::string hello = "hello, odd blocks\n";
        EXPECT_EQ(l.files["Hello.txt"], Bytes(hello.begin(), hello.end()));
        EXPECT_EQ(l.files["Folder/frag.bin"], numbered_lines("frag line %05d\n", 70000));
    }
    if (!hfsutils) GTEST_SKIP() << "hfsutils is not installed: volumes of larger blocks are not made";
    const std::string dir = temp_dir();
    const Bytes lines = numbered_lines("line %06d\n", 20000);
    const std::string hello = "hello\n";
    write_file(dir + "/lines.txt", lines);
    write_file(dir + "/hello.txt", Bytes(hello.begin(), hello.end()));
    struct Case {
        const char* size;
        uint32_t block;
    };
    for (const Case& c : {Case{"150M", 2560}, Case{"200M", 3584}, Case{"300M", 5120}, Case{"1536M", 24576},
                          Case{"2G", 32768}}) {
        SCOPED_TRACE(c.size);
        const std::string path = dir + "/v" + c.size + ".hfs";
        ASSERT_TRUE(run_tool("cd '" + dir + "' && export HOME='" + dir + "' && truncate -s " + c.size + " '" + path +
                             "' && hformat -l Vol '" + path + "' >/dev/null && hmount '" + path +
                             "' >/dev/null && hmkdir :Folder && hcopy -r hello.txt :Hello.txt && "
                             "hcopy -r lines.txt :Folder:lines.txt && humount >/dev/null"));
        const Bytes head = tool_output("head -c 2048 '" + path + "'");
        ASSERT_EQ(head.size(), 2048u);
        EXPECT_EQ(be32(head, 1024 + 20), c.block);
        int err = -1;
        arc_handle_t* h = open_path(path, ARCTYPE_HFS, &err);
        ASSERT_NE(h, nullptr) << err;
        ClassicListing l = read_volume(h);
        close(h);
        EXPECT_EQ(l.end, 0);
        EXPECT_EQ(l.names, (std::set<std::string>{"Folder", "Folder/lines.txt", "Hello.txt"}));
        EXPECT_EQ(l.names, hls_paths(path));
        EXPECT_EQ(l.files["Folder/lines.txt"], lines);
        EXPECT_EQ(l.files["Hello.txt"], Bytes(hello.begin(), hello.end()));
        std::remove(path.c_str());
    }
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


// ---- volumes built from bytes -----------------------------------------------------

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& c : b) {
        x = x * 1103515245 + 12345;
        c = static_cast<uint8_t>(x >> 16) % 23 + 'a';  // compressible, not trivial
    }
    return b;
}

TEST_F(HfsFixtures, BuiltVolumeWithCompressedFilesOverflowAndStartup) {
    PlusBuilder v;
    v.startup = pattern(5000, 1);
    uint32_t docs = v.folder(2, "docs");
    v.file(docs, "plain.txt", pattern(10000, 2));
    uint32_t frag = v.file(2, "fragmented.bin", pattern(60 * 4096 + 100, 3));
    v.item(frag).pieces = 12;  // eight extents inline, four in the extents tree
    v.compressed(2, "t1.txt", pattern(300, 4), 1);
    v.compressed(2, "t3.txt", pattern(3000, 5), 3);
    v.compressed(2, "t3raw.txt", pattern(200, 6), 3, true);
    v.compressed(2, "t4.txt", pattern(150000, 7), 4);
    v.compressed(2, "t4raw.txt", pattern(70000, 8), 4, true);
    uint32_t link = v.file(2, "zlink", {'p', 'l', 'a', 'i', 'n'});
    v.item(link).file_type = 0x736C6E6B;  // "slnk"
    Bytes vol = v.build();

    int end = -1;
    std::vector<Extracted> all;
    auto got = files_of(vol, &end, &all);
    EXPECT_EQ(end, 0);
    ASSERT_FALSE(all.empty());
    // The startup file comes first, nameless and stored.
    EXPECT_EQ(all[0].member.name, "");
    EXPECT_EQ(all[0].member.flags, static_cast<uint32_t>(ARCFLAG_STORED));
    EXPECT_EQ(all[0].bytes, v.startup);
    EXPECT_EQ(got["docs/plain.txt"], pattern(10000, 2));
    EXPECT_EQ(got["fragmented.bin"], pattern(60 * 4096 + 100, 3));
    EXPECT_EQ(got["t1.txt"], pattern(300, 4));
    EXPECT_EQ(got["t3.txt"], pattern(3000, 5));
    EXPECT_EQ(got["t3raw.txt"], pattern(200, 6));
    EXPECT_EQ(got["t4.txt"], pattern(150000, 7));
    EXPECT_EQ(got["t4raw.txt"], pattern(70000, 8));
    for (auto& e : all) {
        std::string n = utf8_of(e.member.name);
        if (n.rfind("t", 0) == 0 && n.size() > 3 && n[1] != 'x') {
            EXPECT_EQ(e.member.flags, 0u) << n;  // compressed: not the stored fork
            EXPECT_EQ(e.member.size, e.bytes.size()) << n;
        }
        if (n == "zlink") {
            EXPECT_EQ(e.member.kind, static_cast<uint32_t>(ARCKIND_LINK));
            EXPECT_EQ(e.rc, 0);
            EXPECT_TRUE(e.bytes.empty());
        }
    }
}

TEST_F(HfsFixtures, ACatalogPastItsEightExtentsIsReadThroughTheExtentsTree) {
    PlusBuilder v;
    v.leaf_records = 4;
    for (int i = 0; i < 60; ++i) v.file(2, "f" + std::to_string(100 + i), pattern(10 + i, i));
    v.catalog_pieces = 12;  // eight in the volume header, four in the extents tree
    int end = -1;
    auto got = files_of(v.build(), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), 60u);
    EXPECT_EQ(got["f159"], pattern(69, 59));
}

TEST_F(HfsFixtures, LeafNodesOfMoreThan256RecordsLoad) {
    PlusBuilder v;
    v.node_size = 32768;
    for (int i = 0; i < 150; ++i) v.folder(2, "d" + std::to_string(1000 + i));  // 302 records in one leaf
    int end = -1;
    std::vector<Extracted> all;
    files_of(v.build(), &end, &all);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(all.size(), 150u);
}

// The catalog's index node, from a volume of several leaves.
struct Indexed {
    Bytes vol;
    size_t index_at;  // file offset of the index node
    uint32_t count;   // its records
};

Indexed indexed_volume() {
    PlusBuilder v;
    v.leaf_records = 6;
    for (int i = 0; i < 20; ++i) v.file(2, "f" + std::to_string(100 + i), {'x'});
    Indexed x{v.build(), 0, 0};
    x.index_at = static_cast<size_t>(v.catalog_start) * PlusBuilder::kBlock + (v.catalog_nodes - 1) * 4096;
    x.count = x.vol[x.index_at + 10] << 8 | x.vol[x.index_at + 11];
    return x;
}

// The child pointer of index record i.
size_t child_at(const Indexed& x, uint32_t i) {
    size_t rec = x.index_at + (x.vol[x.index_at + 4096 - 2 - 2 * i] << 8 | x.vol[x.index_at + 4096 - 1 - 2 * i]);
    return rec + (x.vol[rec] << 8 | x.vol[rec + 1]) + 2;
}

TEST_F(HfsFixtures, SharedAndLoopingNodesAreRefused) {
    Indexed base = indexed_volume();
    ASSERT_GE(base.count, 3u);
    {
        int end = -1;
        auto got = files_of(base.vol, &end);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(got.size(), 20u);
    }
    struct Case {
        const char* what;
        Bytes vol;
    };
    std::vector<Case> cs;
    {
        Indexed x = base;
        size_t at = child_at(x, 1);
        std::memcpy(x.vol.data() + at, x.vol.data() + child_at(x, 0), 4);  // two records, one child
        cs.push_back({"a leaf reached twice", x.vol});
    }
    {
        Indexed x = base;
        // The index node is the tree's last node: its number is the count of
        // nodes before it.
        uint32_t number = 0;
        for (uint32_t i = 0; i < x.count; ++i) {
            size_t at = child_at(x, i);
            uint32_t n = x.vol[at] << 24 | x.vol[at + 1] << 16 | x.vol[at + 2] << 8 | x.vol[at + 3];
            number = std::max(number, n + 1);
        }
        size_t at = child_at(x, 2);
        x.vol[at] = static_cast<uint8_t>(number >> 24);
        x.vol[at + 1] = static_cast<uint8_t>(number >> 16);
        x.vol[at + 2] = static_cast<uint8_t>(number >> 8);
        x.vol[at + 3] = static_cast<uint8_t>(number);
        cs.push_back({"an index node that points at itself", x.vol});
    }
    for (const Case& c : cs) {
        int end = -1;
        std::vector<Extracted> all;
        files_of(c.vol, &end, &all);
        EXPECT_TRUE(all.empty()) << c.what;
        EXPECT_EQ(end, ARCERR_BAD_FORMAT) << c.what;
    }
}

// Where node n of a volume's catalog lies: through the HFS+ volume header's
// catalog fork or the master directory block's catalog extents (of 512-byte
// blocks in these volumes).
size_t catalog_node(const Bytes& b, uint32_t n) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] << 8 | b[at + 1]); };
    auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    if (b[1024] != 'B' || b[1025] != 'D') return size_t{u32(1024 + 272 + 16)} * u32(1024 + 40) + size_t{n} * 4096;
    const uint32_t block = u32(1024 + 20), first = u16(1024 + 28) * 512;
    uint64_t at = uint64_t{n} * 512 / block;
    for (size_t e = 1024 + 150; e < 1024 + 162; e += 4) {
        if (at < u16(e + 2)) return first + (u16(e) + at) * block + n * 512 % block;
        at -= u16(e + 2);
    }
    return 0;
}

// The catalog's header counts its leaf records: a walk whose leaves hold
// fewer ends with the damage after every member it found. hfsutils' and
// xorriso's volumes with the count one higher, and hfsutils' volume whose
// root index record leads to the header node in place of the half of the
// leaves below it (they drop out of the walk, which that called whole).
TEST_F(HfsFixtures, LeavesFewerThanTheHeaderCountsAreTold) {
    struct Case {
        const char* what;
        Bytes vol;
        size_t members;  // listed
        int end;
    };
    std::vector<Case> cs;
    for (const char* file : {"hfs/macroman.hfs", "hfs/plus.hfs"}) {
        Bytes b = read_file(fixture(file));
        const size_t members = b[1024] == 'B' ? 48 : 159;
        cs.push_back({file, b, members, 0});
        ++b[catalog_node(b, 0) + 14 + 9];  // the leaf records' count, lowest byte
        cs.push_back({file, b, members, ARCERR_BAD_FORMAT});
    }
    {
        Bytes b = read_file(fixture("hfs/macroman.hfs"));
        const size_t header = catalog_node(b, 0) + 14;
        const uint32_t root = b[header + 2] << 24 | b[header + 3] << 16 | b[header + 4] << 8 | b[header + 5];
        const size_t node = catalog_node(b, root);
        ASSERT_EQ(b[node + 8], 0);  // an index node of 2 records: the leaves' two halves
        ASSERT_EQ(b[node + 11], 2);
        const size_t rec = node + (b[node + 512 - 4] << 8 | b[node + 512 - 3]);
        const size_t child = rec + b[header + 21] + 1;  // behind a key of the maximum key length
        std::fill(b.begin() + child, b.begin() + child + 4, 0);
        cs.push_back({"an index record leading to the header node", b, 25, ARCERR_BAD_FORMAT});
    }
    for (const Case& c : cs) {
        int end = -1;
        std::vector<Extracted> all;
        files_of(c.vol, &end, &all, c.vol[1024] != 'B');
        EXPECT_EQ(all.size(), c.members) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
}

TEST_F(HfsFixtures, AVolumeOpenedThroughItsAlternateHeaderListsWith100) {
    PlusBuilder v;
    v.file(2, "a.txt", {'a'});
    v.folder(2, "sub");
    Bytes vol = v.build();
    // The primary header's catalog fork points past the volume.
    vol[1024 + 272 + 16] = 0x7F;
    int err = -1;
    arc_handle_t* h = open_bytes(vol, ARCTYPE_HFS, &err, "x.hfs");
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    ASSERT_EQ(all.size(), 2u);
    for (auto& e : all) EXPECT_EQ(e.member.status, ARCERR_MALFORMED_HEADER) << utf8_of(e.member.name);
    EXPECT_EQ(end, 0);
}

TEST_F(HfsFixtures, DamagedVolumesEndTheListingWithTheirCode) {
    struct Case {
        const char* what;
        Bytes vol;
        int code;
    };
    std::vector<Case> cs;
    {
        Bytes b(4096, 0);
        cs.push_back({"no signature", b, ARCERR_BAD_FORMAT});
    }
    {
        Bytes b(1500, 0);
        cs.push_back({"shorter than both headers", b, ARCERR_READ});
    }
    {
        PlusBuilder v;
        v.file(2, "a.txt", {'a'});
        Bytes b = v.build();
        for (size_t at : {size_t{1024}, b.size() - 1024}) b[at + 272 + 16] = 0x7F;  // both catalogs past the end
        cs.push_back({"both catalogs out of range", b, ARCERR_UNEXPECTED_EOF});
    }
    for (const Case& c : cs) {
        int err = -1;
        arc_handle_t* h = open_bytes(c.vol, ARCTYPE_HFS, &err, "x.hfs");
        ASSERT_NE(h, nullptr) << c.what;
        int end = -1;
        auto all = list(h, &end);
        EXPECT_TRUE(all.empty()) << c.what;
        EXPECT_EQ(end, c.code) << c.what;
    }
}

TEST_F(HfsFixtures, DamagedCompressedDataAnswersBadDataAfterWhatDecoded) {
    PlusBuilder v;
    uint32_t id = v.compressed(2, "t3.txt", pattern(3000, 5), 3);
    for (auto& a : v.attrs)
        if (a.file_id == id) a.data.resize(a.data.size() - 20);  // the zlib stream cut short
    int err = -1;
    arc_handle_t* h = open_bytes(v.build(), ARCTYPE_HFS, &err, "x.hfs");
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_BAD_DATA);
    EXPECT_FALSE(all[0].bytes.empty());
    EXPECT_LT(all[0].bytes.size(), 3000u);
}

TEST_F(HfsFixtures, AWrapperListsItsEmbeddedVolumeFirst) {
    Bytes b = read_file(fixture("hfs/classic.hfs"));
    const uint32_t block = b[1024 + 20] << 24 | b[1024 + 21] << 16 | b[1024 + 22] << 8 | b[1024 + 23];
    const uint32_t first = b[1024 + 28] << 8 | b[1024 + 29];
    b[1024 + 124] = 'H';
    b[1024 + 125] = '+';
    b[1024 + 126] = 0, b[1024 + 127] = 3;  // start block 3
    b[1024 + 128] = 0, b[1024 + 129] = 2;  // two blocks
    int err = -1;
    arc_handle_t* h = open_bytes(b, ARCTYPE_HFS, &err, "x.hfs");
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].member.name, "");
    EXPECT_EQ(all[0].member.size, 2ull * block);
    const size_t at = static_cast<size_t>(first) * 512 + 3ull * block;
    EXPECT_EQ(all[0].bytes, Bytes(b.begin() + at, b.begin() + at + 2 * block));
}

TEST_F(HfsFixtures, PathsKeepTheInnermostHundredLevels) {
    PlusBuilder v;
    uint32_t parent = 2;
    for (int i = 0; i < 101; ++i) parent = v.folder(parent, "n" + std::to_string(i));
    int end = -1;
    std::vector<Extracted> all;
    files_of(v.build(), &end, &all);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 101u);
    std::string deepest;
    for (auto& e : all)
        if (utf8_of(e.member.name).find("n100") != std::string::npos) deepest = utf8_of(e.member.name);
    // 101 levels: the outermost is left out, and the path says so by its
    // leading separator (made safe to a relative name).
    EXPECT_EQ(deepest.rfind("n1/n2/", 0), 0u) << deepest;
    EXPECT_EQ(deepest.substr(deepest.size() - 9), "/n99/n100") << deepest;
}

TEST_F(HfsFixtures, ARecordWhoseFixedPartPassesItsNodeIsLeftOutAndTold) {
    PlusBuilder v;
    v.file(2, "a.txt", {'a'});
    v.file(2, "b.txt", {'b'});
    Bytes b = v.build();
    const size_t node = static_cast<size_t>(v.catalog_start) * PlusBuilder::kBlock + 4096;  // the one leaf
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] << 8 | b[at + 1]); };
    const uint32_t count = u16(node + 10);
    const uint32_t last = count - 1;
    const uint32_t off = u16(node + 4096 - 2 - 2 * last), len = u16(node + 4096 - 4 - 2 * last) - off;
    // Move the last record (a thread) to the end of the node and make it a
    // file record, whose 248-byte fixed part would run past the node.
    const uint32_t to = 4096 - 2 * (count + 1) - len;
    std::memmove(b.data() + node + to, b.data() + node + off, len);
    b[node + 4096 - 2 - 2 * last] = static_cast<uint8_t>(to >> 8);
    b[node + 4096 - 1 - 2 * last] = static_cast<uint8_t>(to);
    b[node + 4096 - 4 - 2 * last] = static_cast<uint8_t>((to + len) >> 8);
    b[node + 4096 - 3 - 2 * last] = static_cast<uint8_t>(to + len);
    const uint32_t key_len = u16(node + to);
    b[node + to + key_len + 3] = 2;  // record type: file
    int err = -1;
    arc_handle_t* h = open_bytes(b, ARCTYPE_HFS, &err, "x.hfs");
    ASSERT_NE(h, nullptr);
    // The record was b.txt's thread: both files are listed from their own
    // records, then the damage told.
    int end = -1;
    const auto all = list(h, &end);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(utf8_of(all[0].name), "a.txt");
    EXPECT_EQ(utf8_of(all[1].name), "b.txt");
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
}

TEST_F(HfsFixtures, APathLongerThanTheNameFieldIsCutAfterAComponent) {
    PlusBuilder v;
    uint32_t parent = 2;
    for (char c = 'a'; c < 'g'; ++c) parent = v.folder(parent, std::string(100, c));  // 6 x 200 bytes in UTF-16
    int end = -1;
    std::vector<Extracted> all;
    files_of(v.build(), &end, &all);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 6u);
    std::string five;
    for (char c = 'a'; c < 'f'; ++c) five += (five.empty() ? "" : "/") + std::string(100, c);
    size_t longest = 0;
    for (auto& e : all) longest = std::max(longest, utf8_of(e.member.name).size());
    EXPECT_EQ(longest, five.size());
    EXPECT_EQ(utf8_of(all.back().member.name), five);
}

// decmpfs types the module does not decode (LZVN, LZFSE and the others, in
// the attribute or the resource fork): the file's bytes cannot be had, which
// its extraction says; its data fork is empty and is no stand-in for them.
// No tool here writes compressed files: the volume is built from bytes.
TEST_F(HfsFixtures, ACompressedFileOfATypeNotDecodedAnswersUnsupportedMethod) {
    PlusBuilder v;
    v.file(2, "plain.txt", pattern(100, 1));
    v.compressed(2, "t3.txt", pattern(3000, 5), 3);
    for (uint32_t type : {5u, 7u, 8u, 11u, 12u})
        v.compressed(2, "type" + std::to_string(type), pattern(4000, type), type);
    int err = -1;
    arc_handle_t* h = open_bytes(v.build(), ARCTYPE_HFS, &err, "x.hfs");
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    const auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 7u);
    for (const auto& e : all) {
        SCOPED_TRACE(e.member.name);
        const bool undecoded = utf8_of(e.member.name).rfind("type", 0) == 0;
        EXPECT_EQ(e.rc, undecoded ? ARCERR_UNSUPPORTED_METHOD : 0);
        if (undecoded) EXPECT_TRUE(e.bytes.empty());
    }
}

// The damage judged on a volume of compressed files, in the attribute and in
// the resource fork: the volume's structures and the zlib streams (which
// carry a check of their own) tell their damage. A plain file's data fork
// has no check on any HFS volume, so the volume holds none: a change there
// could not be told.
class HfsDamage : public DamageTest {};

// The catalog records of an HFS+ volume whose catalog is one extent: where
// each record's key lies in the volume and where the record ends, its key's
// parent ID, its kind, its node ID (a thread's: the ID its key names) and
// its name in ASCII (a thread's: the name of its item).
struct CatalogRecord {
    size_t key_at, end;
    uint32_t parent, kind, id;
    std::string name;
};

std::vector<CatalogRecord> catalog_records(const Bytes& b) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] << 8 | b[at + 1]); };
    auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    const uint32_t block = u32(1024 + 40);
    const size_t catalog = static_cast<size_t>(u32(1024 + 272 + 16)) * block;
    const uint64_t bytes = static_cast<uint64_t>(u32(1024 + 272 + 20)) * block;
    const uint32_t ns = u16(catalog + 14 + 18);
    std::vector<CatalogRecord> out;
    for (size_t node = catalog; ns && node + ns <= catalog + bytes && node + ns <= b.size(); node += ns) {
        if (b[node + 8] != 0xFF) continue;  // leaves only
        for (uint32_t i = 0, n = u16(node + 10); i < n; ++i) {
            const size_t at = node + u16(node + ns - 2 - 2 * i), end = node + u16(node + ns - 4 - 2 * i);
            const size_t data = at + u16(at) + 2;
            if (data + 10 > end) continue;
            CatalogRecord r{at, end, u32(at + 2), u16(data), 0, ""};
            const bool thread = r.kind >= 3;
            r.id = thread ? r.parent : u32(data + 8);
            const size_t name_at = thread ? data + 8 : at + 6;
            for (uint32_t k = 0; k < u16(name_at) && name_at + 3 + 2 * k < end; ++k)
                r.name.push_back(static_cast<char>(b[name_at + 3 + 2 * k]));
            out.push_back(r);
        }
    }
    return out;
}

// Where the file thread record of `name` (ASCII) lies in an HFS+ volume whose
// catalog is one extent: its offset in the volume and its length; {0, 0}
// when there is none.
std::pair<size_t, size_t> file_thread_of(const Bytes& b, const std::string& name) {
    for (const CatalogRecord& r : catalog_records(b))
        if (r.kind == 4 && r.name == name) return {r.key_at, r.end - r.key_at};
    return {0, 0};
}

// Every byte of a file thread record of xorriso's volume changed in turn: the
// walk finds files by their threads, so a thread that no longer reads as one
// would drop its file without a word. A copy that lists fewer members, or
// one the original does not hold, with 0 is called whole too.
TEST_F(HfsDamage, EveryByteOfAFileThreadRecordIsTold) {
    const Bytes good = read_file(fixture("hfs/plus.hfs"));
    const auto [at, len] = file_thread_of(good, "a.txt");
    ASSERT_GT(len, 10u);
    DamagePlan plan;
    plan.cuts = 0;
    plan.headers_checked = true;
    for (size_t k = 0; k < len; ++k) plan.flips_at.push_back(at + k);
    const DamageTally t = judge_damage_bytes(good, ARCTYPE_HFS, "plus.hfs", plan);
    EXPECT_EQ(t.tried, static_cast<int>(len));
    expect_none_called_whole(t, "plus.hfs file thread of a.txt");
}

void put_u32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// xorriso's volume with the parent ID in a thread record's key changed (the
// thread then keys another node, or none): every thread, each changed to
// the ID after and before its own, to another file's, to the root folder's,
// to 0 and to one no node has. The walk goes by the folder and file records
// themselves, so every copy lists exactly the members of the volume, once
// each and with their paths, and extracts the same bytes; the thread that no
// longer agrees with its record is told (13), never "o.k." (7-Zip, which
// reads the records too, extracts every file).
TEST_F(HfsDamage, AThreadKeyedToAnotherNodeHidesNoFileAndIsTold) {
    const Bytes good = read_file(fixture("hfs/plus.hfs"));
    arc_handle_t* h = open_bytes(good, ARCTYPE_HFS);
    ASSERT_NE(h, nullptr);
    int end = -1;
    const auto whole = extract_all(h, &end);
    close(h);
    ASSERT_EQ(end, 0);
    ASSERT_EQ(whole.size(), 159u);
    int copies = 0;
    for (const CatalogRecord& r : catalog_records(good)) {
        if (r.kind < 3) continue;
        for (uint32_t to : {r.id + 1, r.id - 1, 16u, 2u, 0u, 0x7FFFFFFFu}) {
            if (to == r.id) continue;
            SCOPED_TRACE("thread of " + std::to_string(r.id) + " keyed to " + std::to_string(to));
            Bytes copy = good;
            put_u32(copy, r.key_at + 2, to);
            h = open_bytes(copy, ARCTYPE_HFS);
            ASSERT_NE(h, nullptr);
            end = -1;
            const auto all = extract_all(h, &end);
            close(h);
            ++copies;
            EXPECT_EQ(end, ARCERR_BAD_FORMAT);
            ASSERT_EQ(all.size(), whole.size());
            for (size_t i = 0; i < all.size(); ++i) {
                EXPECT_EQ(all[i].member.name, whole[i].member.name);
                EXPECT_EQ(all[i].rc, whole[i].rc) << utf8_of(all[i].member.name);
                EXPECT_EQ(all[i].bytes, whole[i].bytes) << utf8_of(all[i].member.name);
            }
        }
    }
    EXPECT_GT(copies, 900);
}

// A folder's key made to name its own subfolder as its parent: the two
// folders' paths loop. Each member is still listed once, those in the loop
// by the components found (after a leading '/'), and the listing ends with
// the damage.
TEST_F(HfsDamage, APathThatLoopsIsToldAndListsEveryMemberOnce) {
    Bytes copy = read_file(fixture("hfs/plus.hfs"));
    uint32_t sub = 0;
    size_t dir_key = 0;
    for (const CatalogRecord& r : catalog_records(copy)) {
        if (r.kind == 1 && r.name == "sub") sub = r.id;
        if (r.kind == 1 && r.name == "dir") dir_key = r.key_at;
    }
    ASSERT_NE(sub, 0u);
    ASSERT_NE(dir_key, 0u);
    // Keys sort by parent first: dir's record moves in the order, which the
    // walk by node IDs does not mind.
    put_u32(copy, dir_key + 2, sub);
    arc_handle_t* h = open_bytes(copy, ARCTYPE_HFS);
    ASSERT_NE(h, nullptr);
    int end = -1;
    const auto all = list(h, &end);
    close(h);
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    EXPECT_EQ(all.size(), 159u);
    std::set<std::string> names;
    for (const auto& m : all) EXPECT_TRUE(names.insert(utf8_of(m.name)).second) << utf8_of(m.name);
    EXPECT_EQ(names.count("a.txt"), 1u);
    EXPECT_EQ(names.count("many/f150.txt"), 1u);
}

TEST_F(HfsDamage, FlipsAndCutsAreTold) {
    PlusBuilder v;
    v.compressed(2, "t3.txt", pattern(3000, 5), 3);
    v.compressed(v.folder(2, "sub"), "t4.txt", pattern(70000, 7), 4);
    DamagePlan plan;
    plan.flips = 96;  // the volume is large beside its structures
    const DamageTally t = judge_damage_bytes(v.build(), ARCTYPE_HFS, "x.hfs", plan);
    std::printf("compressed volume: %d tried, %d told, %zu whole\n", t.tried, t.told, t.called_whole.size());
    for (const std::string& w : t.called_whole) ADD_FAILURE() << w;
}

// The records of a classic volume's catalog leaves (nodes of 512 bytes in
// the master directory block's three extents): where each key and its
// record's data lie in the volume, the key's parent ID and name, the
// record's type byte and its node ID (a thread's: the ID its key names).
struct ClassicRecord {
    size_t key_at, data_at;
    uint32_t parent;
    uint8_t type;
    uint32_t id;
    std::string name;
};

std::vector<ClassicRecord> classic_records(const Bytes& b) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] << 8 | b[at + 1]); };
    std::vector<ClassicRecord> out;
    for (uint32_t n = 0, nodes = be32(b, 1024 + 146) / 512; n < nodes; ++n) {
        const size_t node = catalog_node(b, n);
        if (!node || b[node + 8] != 0xFF) continue;  // leaves only
        for (uint32_t i = 0, count = u16(node + 10); i < count; ++i) {
            const size_t at = node + u16(node + 512 - 2 - 2 * i);
            const size_t data = at + ((b[at] + 2u) & ~1u);
            ClassicRecord r{at, data, be32(b, at + 2), b[data], 0,
                            std::string(b.begin() + at + 7, b.begin() + at + 7 + b[at + 6])};
            r.id = r.type == 1 ? be32(b, data + 6) : r.type == 2 ? be32(b, data + 20) : r.parent;
            out.push_back(r);
        }
    }
    return out;
}

const ClassicRecord& classic_record(const std::vector<ClassicRecord>& rs, uint8_t type, const std::string& name) {
    for (const ClassicRecord& r : rs)
        if (r.type == type && r.name == name) return r;
    static const ClassicRecord none{};
    ADD_FAILURE() << "no record of type " << int{type} << " named " << name;
    return none;
}

// hfsutils' classic volume (Folder, Folder/Inner, three files) with its
// catalog damaged where hfsutils sees it. A reserved byte takes nothing from
// a record: hls lists the file and hcopy copies it (such a file was left out,
// "o.k."). A record of no known type is left out and told (hcopy:
// "unexpected catalog record"). A key that moves or renames a folder or a
// file disagrees with the folder's thread (hls: "bad thread record" where a
// folder's name is gone), stands out of the catalog's order of parent IDs,
// or leaves two folders holding other than the counts of items their records
// keep, as does a thread that names its folder otherwise, or a file whose
// flags say a thread names it when none does: every member is still listed
// once, each file with its bytes, and the listing ends with 13 (it was
// "o.k.").
TEST_F(HfsDamage, ClassicCatalogDamageIsTold) {
    const Bytes good = read_file(fixture("hfs/classic.hfs"));
    const std::vector<ClassicRecord> rs = classic_records(good);
    const ClassicRecord& folder = classic_record(rs, 1, "Folder");
    const ClassicRecord& inner = classic_record(rs, 1, "Inner");
    const ClassicRecord& hello = classic_record(rs, 2, "Hello.txt");
    const ClassicRecord& deep = classic_record(rs, 2, "Deep.txt");
    size_t folder_thread = 0;
    for (const ClassicRecord& r : rs)
        if (r.type == 3 && r.parent == folder.id) folder_thread = r.data_at;
    ASSERT_NE(folder_thread, 0u);
    // Every file's bytes, whatever its path.
    auto contents = [&](const Bytes& vol, int* end, size_t* members) {
        arc_handle_t* h = open_bytes(vol, ARCTYPE_HFS);
        std::multiset<Bytes> files;
        if (!h) return files;
        const auto all = extract_all(h, end);
        close(h);
        *members = all.size();
        for (const auto& e : all) {
            EXPECT_EQ(e.rc, 0) << e.member.name;
            if (e.member.kind == ARCKIND_FILE) files.insert(e.bytes);
        }
        return files;
    };
    int end = -1;
    size_t members = 0;
    const std::multiset<Bytes> whole = contents(good, &end, &members);
    ASSERT_EQ(end, 0);
    ASSERT_EQ(members, 5u);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        size_t members;
        int end;
    };
    const Case cs[] = {
        {"a file record's reserved byte", [&](Bytes& b) { b[hello.data_at + 1] = 0x5A; }, 5, 0},
        {"a folder record's reserved byte", [&](Bytes& b) { b[folder.data_at + 1] = 0x01; }, 5, 0},
        {"a record of no known type", [&](Bytes& b) { b[hello.data_at] = 7; }, 4, ARCERR_BAD_FORMAT},
        {"a folder's name length set to 0", [&](Bytes& b) { b[folder.key_at + 6] = 0; }, 5, ARCERR_BAD_FORMAT},
        {"a folder renamed", [&](Bytes& b) { b[folder.key_at + 7] = 'G'; }, 5, ARCERR_BAD_FORMAT},
        {"a folder moved to the root", [&](Bytes& b) { put_u32(b, inner.key_at + 2, 2); }, 5, ARCERR_BAD_FORMAT},
        {"a file moved into another folder", [&](Bytes& b) { put_u32(b, hello.key_at + 2, inner.id); }, 5,
         ARCERR_BAD_FORMAT},
        {"a file moved up a level", [&](Bytes& b) { put_u32(b, deep.key_at + 2, folder.id); }, 5, ARCERR_BAD_FORMAT},
        // Hello.txt, last of the root folder's items, moved to the folder
        // whose items follow: its key's parent ID keeps the catalog's order.
        {"a file moved, its key still in order", [&](Bytes& b) { put_u32(b, hello.key_at + 2, folder.id); }, 5,
         ARCERR_BAD_FORMAT},
        {"a folder counting an item more", [&](Bytes& b) { ++b[folder.data_at + 5]; }, 5, ARCERR_BAD_FORMAT},
        {"a file moved to a folder not there", [&](Bytes& b) { put_u32(b, deep.key_at + 2, 99); }, 5,
         ARCERR_BAD_FORMAT},
        {"a folder thread naming its folder otherwise", [&](Bytes& b) { b[folder_thread + 15] ^= 0x20; }, 5,
         ARCERR_BAD_FORMAT},
        {"a file whose flags say a thread names it", [&](Bytes& b) { b[hello.data_at + 2] |= 0x02; }, 5,
         ARCERR_BAD_FORMAT},
    };
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        Bytes copy = good;
        c.damage(copy);
        end = -1;
        const std::multiset<Bytes> files = contents(copy, &end, &members);
        EXPECT_EQ(members, c.members);
        EXPECT_EQ(end, c.end);
        if (c.members == 5) EXPECT_EQ(files, whole);
    }
}

// A classic volume's files held to its bitmap: an extent moved into blocks
// the volume has free (hfsutils' volume, Big.txt's one extent), or a block of
// an extent marked free (frag.bin's third extent, in the volume of ten
// extents): the file's bytes are not there (hcopy: "read unallocated
// block"). Its extraction writes only bytes from blocks in use, before the
// free one, and answers 13 (it gave zeros, "o.k."); the listing and every
// other file are whole.
TEST_F(HfsDamage, ClassicExtentsAreHeldToTheVolumeBitmap) {
    auto in_use = [](const Bytes& b, uint32_t block) { return (b[1536 + block / 8] & (0x80 >> block % 8)) != 0; };
    auto u16 = [](const Bytes& b, size_t at) { return static_cast<uint32_t>(b[at] << 8 | b[at + 1]); };
    struct Case {
        const char* what;
        const char* fixture;
        std::string file;
        Bytes vol;
        size_t bad_at;  // the first byte of the file in a block not in use
    };
    std::vector<Case> cs;
    {
        Bytes b = read_file(fixture("hfs/classic.hfs"));
        const ClassicRecord big = classic_record(classic_records(b), 2, "Big.txt");
        const uint32_t count = u16(b, big.data_at + 76), to = u16(b, 1024 + 18) - count - 8;
        for (uint32_t k = 0; k < count; ++k) ASSERT_FALSE(in_use(b, to + k));
        b[big.data_at + 74] = static_cast<uint8_t>(to >> 8);
        b[big.data_at + 75] = static_cast<uint8_t>(to);
        cs.push_back({"an extent moved into free blocks", "hfs/classic.hfs", "Folder/Big.txt", b, 0});
    }
    {
        Bytes b = read_file(fixture("hfs/many.hfs"));
        const ClassicRecord frag = classic_record(classic_records(b), 2, "frag.bin");
        ASSERT_EQ(be32(b, 1024 + 20), 512u);
        const uint32_t third = u16(b, frag.data_at + 82);
        ASSERT_TRUE(in_use(b, third));
        b[1536 + third / 8] &= static_cast<uint8_t>(~(0x80 >> third % 8));
        const size_t at = (u16(b, frag.data_at + 76) + u16(b, frag.data_at + 80)) * size_t{512};
        cs.push_back({"a block of an extent marked free", "hfs/many.hfs", "frag.bin", b, at});
    }
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        const Bytes good = read_file(fixture(c.fixture));
        arc_handle_t* h = open_bytes(good, ARCTYPE_HFS);
        ASSERT_NE(h, nullptr);
        int end = -1;
        const auto whole = extract_all(h, &end);
        close(h);
        ASSERT_EQ(end, 0);
        h = open_bytes(c.vol, ARCTYPE_HFS);
        ASSERT_NE(h, nullptr);
        const auto all = extract_all(h, &end);
        close(h);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), whole.size());
        for (size_t i = 0; i < all.size(); ++i) {
            const std::string& name = all[i].member.name;
            EXPECT_EQ(name, whole[i].member.name);
            if (name != c.file) {
                EXPECT_EQ(all[i].rc, 0) << name;
                EXPECT_EQ(all[i].bytes, whole[i].bytes) << name;
                continue;
            }
            EXPECT_EQ(all[i].rc, ARCERR_BAD_FORMAT);
            EXPECT_LE(all[i].bytes.size(), c.bad_at);
            EXPECT_TRUE(std::equal(all[i].bytes.begin(), all[i].bytes.end(), whole[i].bytes.begin()));
        }
    }
}

}  // namespace
