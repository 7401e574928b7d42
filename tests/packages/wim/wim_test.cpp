// WIM files through the module: images made by wimlib-imagex compared with
// what it applies, refused kinds, and hostile metadata built from bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "abi.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "util/sha1.h"
#include "util/utf8.h"

namespace {

using namespace ulmtest;
using Bytes = std::vector<uint8_t>;

std::string ascii_of_utf16(const std::string& u) {
    std::string s;
    for (size_t i = 0; i + 1 < u.size(); i += 2) s.push_back(u[i + 1] ? '?' : u[i]);
    return s;
}

class WimApi : public ModuleTest {
protected:
    std::vector<Extracted> all_of(const Bytes& b, int* end, int* open_err = nullptr) {
        int err = -1;
        arc_handle_t* h = open_bytes(b, ARCTYPE_WIM, &err, "x.wim");
        if (open_err) *open_err = err;
        if (!h) return {};
        return extract_all(h, end);
    }
};

// ---- images made by wimlib ----------------------------------------------------

struct FixtureCase {
    const char* file;
    uint32_t images;
    bool stored;
    size_t files;  // over all images, empty ones too
};

class WimFixtures : public WimApi, public ::testing::WithParamInterface<FixtureCase> {};

// Every file wimlib-imagex applies (empty ones too) is a member with its
// bytes, and every empty folder it makes is a folder member: what ./ulm
// extract needs to make the same tree.
TEST_P(WimFixtures, ListAndExtractLikeWimlibApplies) {
    if (std::system("command -v wimlib-imagex >/dev/null") != 0) GTEST_SKIP() << "wimlib-imagex is not installed";
    const FixtureCase& c = GetParam();
    std::string path = fixture(std::string("wim/") + c.file);
    const arc_type_desc_t* wim_only = filter_of({ARCTYPE_WIM});
    EXPECT_EQ(detect_path(path, nullptr, nullptr, wim_only), static_cast<int>(ARCTYPE_WIM));
    int err = -1;
    arc_handle_t* h = open_path(path, 0, &err, nullptr, wim_only);
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);

    std::string dir = temp_dir();
    std::map<std::string, Bytes> want_files;
    std::set<std::string> want_folders;
    for (uint32_t i = 1; i <= c.images; ++i) {
        std::string to = dir + "/" + std::to_string(i);
        ASSERT_TRUE(run_tool("wimlib-imagex apply '" + path + "' " + std::to_string(i) + " '" + to + "' >/dev/null 2>&1"));
        const std::string image = std::to_string(i) + "/";
        for (const std::string& f : tool_lines("cd '" + to + "' && find . -type f | sed 's|^\\./||'"))
            want_files[image + f] = read_file(to + "/" + f);
        for (const std::string& d : tool_lines("cd '" + to + "' && find . -type d -empty | sed 's|^\\.||'"))
            want_folders.insert(image + (d.empty() ? "" : d.substr(1) + "/"));
    }
    std::map<std::string, Bytes> got_files;
    std::set<std::string> got_folders;
    std::string last_image = "1";
    for (auto& e : all) {
        std::string name = ascii_of_utf16(e.member.name);
        EXPECT_EQ(e.rc, 0) << name;
        EXPECT_EQ(e.member.status, 0) << name;
        // Image by image: every member of image 1 before those of image 2.
        EXPECT_GE(name.substr(0, 1), last_image) << name;
        last_image = name.substr(0, 1);
        if (e.member.kind == ARCKIND_DIR) {
            EXPECT_EQ(e.member.flags, 0u) << name;
            got_folders.insert(name);
            continue;
        }
        EXPECT_EQ(e.member.kind, static_cast<uint32_t>(ARCKIND_FILE)) << name;
        EXPECT_EQ(e.member.flags, c.stored ? 4u : (e.member.size == e.member.packed ? 4u : 0u)) << name;
        got_files[name] = e.bytes;
    }
    EXPECT_EQ(got_files, want_files);
    EXPECT_EQ(got_folders, want_folders);
    EXPECT_EQ(got_files.size(), c.files);
}

INSTANTIATE_TEST_SUITE_P(Wimlib, WimFixtures,
                         ::testing::Values(FixtureCase{"none.wim", 1, true, 6}, FixtureCase{"xpress.wim", 1, false, 6},
                                           FixtureCase{"lzx.wim", 1, false, 6},
                                           FixtureCase{"xpress-4k.wim", 1, false, 6},
                                           FixtureCase{"lzx-2m.wim", 1, false, 6},
                                           FixtureCase{"two-images.wim", 2, false, 8},
                                           // An empty file, folders empty and nested.
                                           FixtureCase{"empty.wim", 1, false, 3},
                                           // Folders only: the empty ones are listed.
                                           FixtureCase{"folders.wim", 1, false, 0},
                                           // Three images sharing every resource.
                                           FixtureCase{"three-images.wim", 3, false, 33},
                                           // Two contents named 40 times each.
                                           FixtureCase{"names.wim", 1, false, 80},
                                           // Chunks that carry their lengths, the header at the end.
                                           FixtureCase{"pipable.wim", 1, false, 6}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(WimApi, RefusedKinds) {
    struct Case {
        const char* what;
        Bytes file;
        int code;
    };
    std::vector<Case> cs = {
        {"part 3 of a split set", fixture_bytes("wim/split3.swm"), ARCERR_MULTI_VOLUME},
    };
    {
        Bytes b = fixture_bytes("wim/xpress.wim");
        b[16] |= 8;  // spanned, yet one part of one
        cs.push_back({"spanned flag on a single part", b, ARCERR_BAD_HEADER});
    }
    {
        Bytes b = fixture_bytes("wim/xpress.wim");
        uint64_t table = b[48 + 8] | b[48 + 9] << 8 | b[48 + 10] << 16;
        b[table + 7] |= 16;  // the first lookup entry's resource marked solid
        cs.push_back({"a solid lookup entry before the version of solid resources", b, ARCERR_UNSUPPORTED_TYPE});
    }
    {
        Bytes b = fixture_bytes("wim/xpress.wim");
        b[0] = 'X';
        cs.push_back({"bad tag", b, ARCERR_BAD_HEADER});
    }
    for (const Case& c : cs) {
        int end = -1;
        auto all = all_of(c.file, &end);
        EXPECT_TRUE(all.empty()) << c.what;
        EXPECT_EQ(end, c.code) << c.what;
    }
}

// What wimlib-imagex writes with LZMS or solid resources is a WIM: detected
// as one, and what is not decoded answers 10. Where the tree itself is LZMS
// (an LZMS WIM, or a solid one made with the defaults) nothing can be
// listed and the listing ends with 10; a solid WIM whose tree is LZX lists
// every file, and each whose data is in the solid resource answers 10.
TEST_F(WimApi, LzmsAndSolidAreWimsWhoseDataIsNotDecoded) {
    const arc_type_desc_t* wim_only = filter_of({ARCTYPE_WIM});
    for (const char* file : {"lzms.wim", "solid.wim"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(detect_path(fixture(std::string("wim/") + file), nullptr, nullptr, wim_only),
                  static_cast<int>(ARCTYPE_WIM));
        int end = -1;
        EXPECT_TRUE(all_of(fixture_bytes(std::string("wim/") + file), &end).empty());
        EXPECT_EQ(end, ARCERR_UNSUPPORTED_METHOD);
    }
    int end = -1;
    const auto all = all_of(fixture_bytes("wim/solid-lzx.wim"), &end);
    EXPECT_EQ(end, 0);
    const std::map<std::string, uint64_t> sizes = {{"1/notes.txt", 120000},        {"1/random.bin", 70000},
                                                   {"1/sub/hello.txt", 40},         {"1/sub/copy-of-hello.txt", 40},
                                                   {"1/sub/deeper/deep.txt", 3000}, {"1/empty", 0}};
    std::map<std::string, uint64_t> got;
    for (const auto& e : all) {
        const std::string name = ascii_of_utf16(e.member.name);
        got[name] = e.member.size;
        EXPECT_EQ(e.member.status, 0) << name;
        EXPECT_TRUE(e.bytes.empty()) << name;
        EXPECT_EQ(e.rc, e.member.size ? ARCERR_UNSUPPORTED_METHOD : ARCERR_OK) << name;
    }
    EXPECT_EQ(got, sizes);
}

// An image whose metadata resource decodes to more than 64 MiB (make.sh:
// 110,000 empty files with names of 255 letters, 67,773,328 bytes of
// metadata) lists every file, in its folder, with nothing to warn of.
TEST_F(WimApi, AnImageWithMoreThan64MiBOfMetadataListsEveryFile) {
    int err = -1;
    Bytes wim;
    arc_handle_t* gz = open_bytes(fixture_bytes("wim/tree-over-64mib.wim.gz"), ARCTYPE_GZ, &err, "x.wim.gz");
    ASSERT_NE(gz, nullptr) << err;
    ASSERT_EQ(extract(gz, 0, &wim), 0);
    arc_handle_t* h = open_bytes(wim, ARCTYPE_WIM, &err, "x.wim");
    ASSERT_NE(h, nullptr) << err;
    const std::string pad(246, 'n');
    uint32_t count = 0, warned = 0;
    // Walked here rather than kept: 110,000 names of 510 bytes.
    for (arc_member_t* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err), ++count) {
        warned += err != 0;
        if (count % 9973) continue;
        const arc_member_info_t* mi = api()->get_member_info(m);
        char want[32];
        std::snprintf(want, sizeof want, "1/d%03u/", count / 1000);
        std::string name = want + pad;
        std::snprintf(want, sizeof want, "%03u-%05u", count / 1000, count % 1000);
        name += want;
        EXPECT_EQ(ascii_of_utf16(std::string(mi->name, mi->name_len)), name);
        // (The record is packed: its fields are read by value.)
        const uint32_t kind = mi->kind;
        const uint64_t size = mi->size;
        EXPECT_EQ(kind, static_cast<uint32_t>(ARCKIND_FILE));
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 110000u);
    EXPECT_EQ(warned, 0u);
}

// Paths of 512 UTF-16 units and more (make.sh's long-paths.wim), which
// wimlib-imagex dir shows whole: their UTF-16 is longer than a member's name
// holds, so they are handed on in UTF-8, listed whole where that fits and cut
// to its first 1,023 bytes, on a whole character, where it does not (as every
// reader cuts a long name); a path whose UTF-16 fits is handed on as before.
// Base listed the three with an empty name, "o.k.", and extract wrote them as
// member-N.
TEST_F(WimApi, PathsLongerThanTheNameInUtf16AreHandedOnInUtf8) {
    auto repeat = [](const std::string& s, size_t n) {
        std::string r;
        while (n--) r += s;
        return r;
    };
    const std::string cjk = "\xE8\xAA\x9E";  // U+8A9E, three bytes in UTF-8
    const std::string a(254, 'a'), level = repeat(cjk, 80) + "/";
    const struct {
        std::string name;  // in UTF-8
        const char* charset;
        const char* bytes;
    } want[] = {
        {"1/" + a + "/" + std::string(255, 'b'), "UTF-8", "512 units\n"},
        {"1/" + a + "/" + std::string(254, 'c'), "UTF-16LE", "511 units\n"},
        {"1/" + std::string(250, 'd') + "/" + std::string(250, 'e') + "/" + std::string(250, 'f') + "/g.txt", "UTF-8",
         "760 units\n"},
        {"1/" + repeat(level, 4) + "i.txt", "UTF-16LE", "331 units\n"},
        // 1,694 bytes in UTF-8: the first 1,023 end on the 19th letter of the
        // fifth folder's name.
        {"1/" + repeat(level, 4) + repeat(cjk, 19), "UTF-8", "574 units\n"},
    };
    int end = -1;
    const auto all = all_of(fixture_bytes("wim/long-paths.wim"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), std::size(want));
    for (size_t i = 0; i < all.size(); ++i) {
        const Member& m = all[i].member;
        std::string name = m.name;
        if (m.charset == "UTF-16LE") {
            std::string utf8(utf16_to_utf8_room(m.name.size() / 2), '\0');
            utf8.resize(utf16_to_utf8(reinterpret_cast<const uint8_t*>(m.name.data()), m.name.size() / 2, false,
                                      reinterpret_cast<uint8_t*>(utf8.data())));
            name = utf8;
        }
        SCOPED_TRACE(want[i].bytes);
        EXPECT_EQ(name, want[i].name);
        EXPECT_EQ(m.charset, want[i].charset);
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(all[i].rc, 0);
        EXPECT_EQ(std::string(all[i].bytes.begin(), all[i].bytes.end()), want[i].bytes);
    }
    EXPECT_EQ(want[4].name.size(), 1023u);
}

// A pipable WIM's chunks each carry their length, and its table of chunk
// starts follows them: the two must agree. The header before each resource
// names its size and hash again: it must agree with the lookup table (the
// bytes, right themselves, come out before the answer).
TEST_F(WimApi, PipableLengthsAndResourceHeadersAgreeWithTheTables) {
    const Bytes good = fixture_bytes("wim/pipable.wim");
    int end = -1;
    std::map<std::string, Bytes> whole;
    for (auto& e : all_of(good, &end)) whole[ascii_of_utf16(e.member.name)] = e.bytes;
    ASSERT_EQ(end, 0);
    ASSERT_EQ(whole["1/notes.txt"].size(), 120000u);
    // The header that counts is the copy at the end; its lookup table holds
    // notes.txt's record (120,000 bytes: four chunks of 32 KiB).
    const size_t header = good.size() - 208;
    uint64_t table = 0;
    for (int i = 7; i >= 0; --i) table = table << 8 | good[header + 56 + i];
    uint64_t offset = 0;
    for (size_t at = table;; at += 50) {
        ASSERT_LT(at + 50, header);
        uint64_t original = 0;
        for (int i = 7; i >= 0; --i) original = original << 8 | good[at + 16 + i];
        if (original != 120000) continue;
        for (int i = 7; i >= 0; --i) offset = offset << 8 | good[at + 8 + i];
        break;
    }
    const struct {
        const char* what;
        int64_t at;  // from the resource's offset
        bool bytes_out;
    } cases[] = {
        {"the first chunk's length", 0, false},
        {"the resource header's size", -32, true},
        {"the resource header's hash", -24, true},
        {"the resource header's mark", -40, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        b[static_cast<size_t>(static_cast<int64_t>(offset) + c.at)] ^= 1;
        for (const auto& e : all_of(b, &end)) {
            const std::string name = ascii_of_utf16(e.member.name);
            if (name != "1/notes.txt") {
                EXPECT_EQ(e.rc, ARCERR_OK) << name;
                continue;
            }
            EXPECT_EQ(e.rc, ARCERR_BAD_HEADER);
            EXPECT_EQ(e.bytes, c.bytes_out ? whole[name] : Bytes{});
        }
        EXPECT_EQ(end, 0);
    }
}

// A listing whose host runs out of memory answers no memory, whichever
// allocation fails (the state's own ones first): never the code of a
// misused handle, nor damage.
TEST_F(WimApi, EveryFailedAllocationOfAListingAnswersNoMemory) {
    const Bytes b = fixture_bytes("wim/xpress.wim");
    const uint64_t before = host().allocations();
    int clean_end = -1;
    const size_t clean = all_of(b, &clean_end).size();
    ASSERT_EQ(clean_end, ARCERR_OK);
    ASSERT_GT(clean, 0u);
    const uint64_t count = host().allocations() - before;
    for (uint64_t n = 1; n <= count; ++n) {
        host().faults().fail_alloc_at = host().allocations() + n;
        int open_err = 0, end = -1;
        const auto all = all_of(b, &end, &open_err);
        host().faults() = {};
        if (open_err) {
            EXPECT_EQ(open_err, ARCERR_NO_MEMORY) << "allocation " << n;
            continue;
        }
        EXPECT_TRUE(end == ARCERR_OK || end == ARCERR_NO_MEMORY) << "allocation " << n << ": " << end;
        for (const auto& x : all)
            EXPECT_TRUE(x.rc == ARCERR_OK || x.rc == ARCERR_NO_MEMORY) << "allocation " << n << ": " << x.rc;
    }
}

TEST_F(WimApi, DamagedChunksFailTheirMember) {
    Bytes b = fixture_bytes("wim/lzx.wim");
    int end = -1;
    auto good = all_of(b, &end);
    ASSERT_FALSE(good.empty());
    // Flip bytes in the middle of the largest compressed resource.
    for (size_t i = 0; i < 300; ++i) b[1000 + i] ^= 0x5A;
    auto bad = all_of(b, &end);
    bool failed = false;
    for (auto& e : bad) failed = failed || e.rc == ARCERR_BAD_DATA || e.rc == ARCERR_BAD_HEADER;
    EXPECT_TRUE(failed);
}

// ---- damage: every resource's SHA-1 is its key ---------------------------------

class WimDamage : public ulmtest::DamageTest {
protected:
    std::vector<Extracted> all_of(const Bytes& b, int* end) {
        arc_handle_t* h = open_bytes(b, ARCTYPE_WIM, nullptr, "x.wim");
        return h ? extract_all(h, end) : std::vector<Extracted>{};
    }

    // The members of a damaged copy beside the good file's bytes: each
    // named in `hit` goes to check(member, good bytes, name), every other
    // must come out as from the good file. Answers how many were hit.
    template <class Check>
    size_t expect_good_but(const std::vector<Extracted>& got, std::map<std::string, Bytes>& good,
                           const std::vector<std::string>& hit, Check check) {
        EXPECT_EQ(got.size(), good.size());
        size_t n = 0;
        for (const auto& e : got) {
            const std::string name = ascii_of_utf16(e.member.name);
            const Bytes& want = good[name];
            if (std::find(hit.begin(), hit.end(), name) == hit.end()) {
                EXPECT_EQ(e.rc, 0) << name;
                EXPECT_EQ(e.bytes, want) << name;
                continue;
            }
            ++n;
            check(e, want, name);
        }
        return n;
    }
};

// make.sh's copies with one bit changed in a resource: the members that use
// it keep the bytes it gave, whole in size, and answer 11; the others come
// out as from the good file. A changed metadata resource ends the listing
// with 11 before any of its members. wimlib-imagex verify refuses each copy.
TEST_F(WimDamage, AResourceWhoseDigestFailsDamagesEveryMemberUsingIt) {
    struct Case {
        const char* file;
        const char* good;
        std::vector<std::string> damaged;  // member names, ASCII
        int end;
    };
    const Case cases[] = {
        {"none-hello-flipped.wim", "none.wim", {"1/sub/hello.txt", "1/sub/copy-of-hello.txt"}, 0},
        {"lzx-random-flipped.wim", "lzx.wim", {"1/random.bin"}, 0},
        {"xpress-random-flipped.wim", "xpress.wim", {"1/random.bin"}, 0},
        {"none-metadata-flipped.wim", "none.wim", {}, ARCERR_BAD_DATA},
    };
    const bool have_wimlib = std::system("command -v wimlib-imagex >/dev/null") == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(std::string("wim/") + c.file);
        if (have_wimlib) EXPECT_FALSE(run_tool("wimlib-imagex verify '" + path + "' >/dev/null 2>&1"));
        int end = -1;
        std::map<std::string, Bytes> good;
        for (auto& e : all_of(fixture_bytes(std::string("wim/") + c.good), &end))
            good[ascii_of_utf16(e.member.name)] = e.bytes;
        ASSERT_EQ(end, 0);
        const auto got = all_of(fixture_bytes(std::string("wim/") + c.file), &end);
        EXPECT_EQ(end, c.end);
        if (c.end) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        const size_t damaged =
            expect_good_but(got, good, c.damaged, [](const Extracted& e, const Bytes& want, const std::string& name) {
                EXPECT_EQ(e.rc, ARCERR_BAD_DATA) << name;
                EXPECT_EQ(e.bytes.size(), want.size()) << name;
                EXPECT_NE(e.bytes, want) << name;
            });
        EXPECT_EQ(damaged, c.damaged.size());
    }
}

// A member cut at the host's size limit was never produced whole: no digest
// can judge it, so it answers the limit, not damage.
TEST_F(WimDamage, AMemberCutAtTheSizeLimitIsNotCalledDamaged) {
    for (const char* file : {"none.wim", "xpress.wim", "lzx.wim"}) {
        SCOPED_TRACE(file);
        arc_open_opts_t opts{};
        opts.version = 1;
        opts.size_limit = 5000;
        arc_handle_t* h = open_path(fixture(std::string("wim/") + file), ARCTYPE_WIM, nullptr, &opts);
        ASSERT_NE(h, nullptr);
        int end = -1;
        for (const auto& e : extract_all(h, &end)) {
            if (e.member.size > 5000) {
                EXPECT_EQ(e.rc, ARCERR_SIZE_LIMIT) << e.member.name;
                EXPECT_EQ(e.bytes.size(), 5000u);
            } else {
                EXPECT_EQ(e.rc, 0) << e.member.name;
            }
        }
        EXPECT_EQ(end, 0);
    }
}

TEST_F(WimDamage, FlipsAndCutsAreTold) {
    for (const char* f : {"wim/none.wim", "wim/xpress.wim", "wim/lzx.wim", "wim/xpress-4k.wim", "wim/lzx-2m.wim",
                          "wim/two-images.wim", "wim/empty.wim", "wim/three-images.wim", "wim/names.wim",
                          "wim/pipable.wim"})
        expect_damage_told(f, ARCTYPE_WIM);
}

// A directory entry whose key names no resource (make.sh changes one bit of
// sub/deeper/deep.txt's key in the lookup table): wimlib-imagex verify
// reports the blob missing. The file is still listed, with the warning of a
// malformed table, and its extraction answers 11 with nothing written; every
// other member comes out as from the good file.
TEST_F(WimDamage, AnEntryWhoseKeyNamesNoResourceIsListedAndDamaged) {
    const std::string bad = "wim/xpress-deep-rekeyed.wim";
    if (std::system("command -v wimlib-imagex >/dev/null") == 0)
        EXPECT_FALSE(run_tool("wimlib-imagex verify '" + fixture(bad) + "' >/dev/null 2>&1"));
    int end = -1;
    std::map<std::string, Bytes> good;
    for (auto& e : all_of(fixture_bytes("wim/xpress.wim"), &end)) good[ascii_of_utf16(e.member.name)] = e.bytes;
    ASSERT_EQ(end, 0);
    const auto got = all_of(fixture_bytes(bad), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), good.size());
    for (const auto& e : got) {
        const std::string name = ascii_of_utf16(e.member.name);
        ASSERT_TRUE(good.count(name)) << name;
        if (name == "1/sub/deeper/deep.txt") {
            EXPECT_EQ(e.member.status, ARCERR_MALFORMED_HEADER);
            EXPECT_EQ(e.rc, ARCERR_BAD_DATA);
            EXPECT_TRUE(e.bytes.empty());
        } else {
            EXPECT_EQ(e.rc, 0) << name;
            EXPECT_EQ(e.bytes, good[name]) << name;
        }
    }
}

// The first part of a split set holds the tree and only its own share of
// the resources (notes.txt's here): every file the tree names is listed, as
// from the whole file. The files whose data the other parts hold are no
// damage: they answer 28 at extraction, as a RAR volume's continued file
// does, with nothing written.
TEST_F(WimDamage, TheFirstPartOfASplitSetListsEveryFile) {
    int end = -1;
    std::map<std::string, Bytes> whole;
    for (auto& e : all_of(fixture_bytes("wim/lzx.wim"), &end)) whole[ascii_of_utf16(e.member.name)] = e.bytes;
    const auto got = all_of(fixture_bytes("wim/split1.swm"), &end);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(got.size(), whole.size());
    for (const auto& e : got) {
        const std::string name = ascii_of_utf16(e.member.name);
        ASSERT_TRUE(whole.count(name)) << name;
        EXPECT_EQ(e.member.status, 0) << name;
        if (name == "1/notes.txt" || name == "1/empty") {
            EXPECT_EQ(e.rc, 0) << name;
            EXPECT_EQ(e.bytes, whole[name]) << name;
        } else {
            EXPECT_EQ(e.rc, ARCERR_MULTI_VOLUME) << name;
            EXPECT_TRUE(e.bytes.empty()) << name;
        }
    }
}

// A lookup record whose stored size is not where the resource's bytes end
// (wimlib-imagex verify: "An entry in the WIM's lookup table is invalid"):
// nothing past the stored size is read. Bytes kept as they are must fill it
// exactly, so such a member gives what lies within both sizes and answers
// 11, the answer of every resource whose bytes are not the ones its key
// names; a tree so recorded ends the listing with 8 before any member, as
// any of its malformed records does. A chunk that ends past the stored size
// is refused before it is read (8, the chunk table's answer).
TEST_F(WimDamage, AStoredSizeOtherThanTheResourceIsToldAndNotReadPast) {
    struct Case {
        const char* file;
        uint64_t original;  // the record's (0: the metadata record)
        int64_t delta;      // added to its stored size
        int64_t stored;     // or, when not 0, the stored size
        int end;
        std::vector<std::string> members;  // that answer `rc` with `bytes` of their good bytes
        int rc;
        size_t bytes;
    };
    const Case cases[] = {
        {"xpress.wim", 40, -1, 0, 0, {"1/sub/hello.txt", "1/sub/copy-of-hello.txt"}, ARCERR_BAD_DATA, 39},
        {"xpress.wim", 40, +1, 0, 0, {"1/sub/hello.txt", "1/sub/copy-of-hello.txt"}, ARCERR_BAD_DATA, 40},
        {"none.wim", 70000, -1, 0, 0, {"1/random.bin"}, ARCERR_BAD_DATA, 69999},
        {"none.wim", 0, -1, 0, ARCERR_BAD_HEADER, {}, 0, 0},
        // notes.txt: four chunks after a table of three u32 starts, the
        // third ending 12,308 bytes into the chunks: the stored size ends a
        // byte before that.
        {"lzx.wim", 120000, 0, 12 + 12308 - 1, 0, {"1/notes.txt"}, ARCERR_BAD_HEADER, 65536},
    };
    const bool have_wimlib = std::system("command -v wimlib-imagex >/dev/null") == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.original) + " " + std::to_string(c.delta));
        const Bytes good_file = fixture_bytes(std::string("wim/") + c.file);
        int end = -1;
        std::map<std::string, Bytes> good;
        for (auto& e : all_of(good_file, &end)) good[ascii_of_utf16(e.member.name)] = e.bytes;
        ASSERT_EQ(end, 0);
        Bytes b = good_file;
        uint64_t table = 0, table_size = 0;
        for (int i = 7; i >= 0; --i) table = table << 8 | b[56 + i];
        for (int i = 6; i >= 0; --i) table_size = table_size << 8 | b[48 + i];
        bool found = false;
        for (uint64_t at = table; at < table + table_size && !found; at += 50) {
            uint64_t original = 0, stored = 0;
            for (int i = 7; i >= 0; --i) original = original << 8 | b[at + 16 + i];
            for (int i = 6; i >= 0; --i) stored = stored << 8 | b[at + i];
            const bool metadata = b[at + 7] & 2;
            if (c.original ? original != c.original || metadata : !metadata) continue;
            stored = c.stored ? static_cast<uint64_t>(c.stored) : stored + static_cast<uint64_t>(c.delta);
            for (int i = 0; i < 7; ++i) b[at + i] = static_cast<uint8_t>(stored >> (8 * i));
            found = true;
        }
        ASSERT_TRUE(found);
        if (have_wimlib) {
            const std::string path = temp_dir() + "/stored.wim";
            write_file(path, b);
            EXPECT_FALSE(run_tool("wimlib-imagex verify '" + path + "' >/dev/null 2>&1"));
        }
        const auto got = all_of(b, &end);
        EXPECT_EQ(end, c.end);
        if (c.end) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        const size_t hit =
            expect_good_but(got, good, c.members, [&c](const Extracted& e, const Bytes& want, const std::string& name) {
                EXPECT_EQ(e.rc, c.rc) << name;
                EXPECT_EQ(e.bytes, Bytes(want.begin(), want.begin() + static_cast<long>(c.bytes))) << name;
            });
        EXPECT_EQ(hit, c.members.size());
    }
}

// Every byte of the lookup table changed in turn (its place and size are in
// the header at 48): a key changed leaves its file's data missing, an offset
// or size its digest failing; none of it may pass as whole.
TEST_F(WimDamage, EveryLookupTableByteIsTold) {
    for (const char* f : {"wim/xpress.wim", "wim/two-images.wim"}) {
        const Bytes b = fixture_bytes(f);
        ASSERT_GE(b.size(), 64u);
        uint64_t word = 0, at = 0;
        for (int i = 7; i >= 0; --i) word = word << 8 | b[48 + i];
        for (int i = 7; i >= 0; --i) at = at << 8 | b[56 + i];
        const uint64_t size = word & ((uint64_t{1} << 56) - 1);
        ASSERT_LE(at + size, b.size()) << f;
        DamagePlan plan;
        plan.flip_from = at;
        plan.flip_to = at + size;
        plan.flips = static_cast<int>(size);
        plan.cuts = 0;
        const DamageTally t = judge_damage(f, ARCTYPE_WIM, plan);
        EXPECT_GE(t.tried, static_cast<int>(size)) << f;
        expect_none_called_whole(t, std::string(f) + " lookup table");
    }
}

// Bytes changed all through the resources of wimlib's LZX images, where the
// chunks' LZX bits are: each is told, by the decoder or the resource's SHA-1.
TEST_F(WimDamage, ChangedLzxChunksAreTold) {
    for (const char* f : {"wim/lzx.wim", "wim/lzx-2m.wim"}) {
        const Bytes good = ulmtest::fixture_bytes(f);
        ulmtest::DamagePlan plan;
        plan.flips = 40;
        plan.cuts = 0;
        plan.flip_from = 208;  // behind the header
        plan.flip_to = good.size();
        const ulmtest::DamageTally t = judge_damage(f, ARCTYPE_WIM, plan);
        EXPECT_GT(t.told, 20) << f;
        ulmtest::expect_none_called_whole(t, f);
    }
}

// ---- metadata built from bytes ------------------------------------------------

void put64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Metadata built here names data by a small number n: it holds this stand-in
// for the data's SHA-1, and wim_file writes the digest in its place.
constexpr char kStandIn[] = "=stands-in-for-SHA1";  // and n before it: 20 bytes
static_assert(sizeof kStandIn == 20);

Bytes stand_in(uint8_t n) {
    Bytes b(kStandIn, kStandIn + 19);
    b.insert(b.begin(), n);
    return b;
}

void put_key(Bytes& b, size_t at, uint8_t n) {
    if (!n) return;  // no data: the hash stays zero
    const Bytes key = stand_in(n);
    std::copy(key.begin(), key.end(), b.begin() + static_cast<long>(at));
}

Bytes sha1_of(const Bytes& b) {
    sha1_ctx_t c;
    sha1_init(&c);
    sha1_update(&c, b.data(), static_cast<uint32_t>(b.size()));
    Bytes d(20);
    sha1_final(d.data(), &c);
    return d;
}

struct Entry {
    std::string name;  // ASCII, written as UTF-16LE
    uint32_t attributes = 0x80;
    uint8_t hash = 0;       // the data's number, 0 for none
    uint64_t child = 0;     // offset of the child list
    std::vector<std::pair<std::string, uint8_t>> streams;  // name, data number
};

// A directory entry (and its stream entries) in 8-byte-aligned records.
Bytes entry_bytes(const Entry& e) {
    size_t len = (104 + 2 * e.name.size() + 7) & ~size_t{7};
    Bytes b(len, 0);
    put64(b, 0, len);
    put32(b, 8, e.attributes);
    put64(b, 16, e.child);
    put_key(b, 64, e.hash);
    put16(b, 96, static_cast<uint32_t>(e.streams.size()));
    put16(b, 100, static_cast<uint32_t>(2 * e.name.size()));
    for (size_t i = 0; i < e.name.size(); ++i) b[102 + 2 * i] = static_cast<uint8_t>(e.name[i]);
    for (auto& [name, hash] : e.streams) {
        size_t slen = (40 + 2 * name.size() + 7) & ~size_t{7};
        Bytes s(slen, 0);
        put64(s, 0, slen);
        put_key(s, 16, hash);
        put16(s, 36, static_cast<uint32_t>(2 * name.size()));
        for (size_t i = 0; i < name.size(); ++i) s[38 + 2 * i] = static_cast<uint8_t>(name[i]);
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

// An uncompressed WIM of one image: the metadata given, and one stored
// resource per entry of `data` (number → content), each keyed by its SHA-1.
Bytes wim_file(const Bytes& tree, const std::map<uint8_t, std::string>& data) {
    Bytes metadata = tree;
    for (auto& [n, content] : data) {
        const Bytes key = stand_in(n), digest = sha1_of(Bytes(content.begin(), content.end()));
        for (auto at = metadata.begin(); (at = std::search(at, metadata.end(), key.begin(), key.end())) != metadata.end();)
            at = std::copy(digest.begin(), digest.end(), at);
    }
    Bytes f(208, 0);
    std::memcpy(f.data(), "MSWIM\0\0\0", 8);
    put32(f, 8, 208);
    put32(f, 12, 0x10D00);
    put16(f, 40, 1);
    put16(f, 42, 1);
    put32(f, 44, 1);
    struct Res {
        uint64_t offset, size;
        uint8_t flags;
        Bytes hash;
    };
    std::vector<Res> res;
    res.push_back({f.size(), metadata.size(), 2, sha1_of(metadata)});
    f.insert(f.end(), metadata.begin(), metadata.end());
    for (auto& [n, content] : data) {
        res.push_back({f.size(), content.size(), 0, sha1_of(Bytes(content.begin(), content.end()))});
        f.insert(f.end(), content.begin(), content.end());
    }
    uint64_t table = f.size();
    for (const Res& r : res) {
        Bytes e(50, 0);
        put64(e, 0, r.size | static_cast<uint64_t>(r.flags) << 56);
        put64(e, 8, r.offset);
        put64(e, 16, r.size);
        put16(e, 24, 1);
        put32(e, 26, 1);
        std::copy(r.hash.begin(), r.hash.end(), e.begin() + 30);
        f.insert(f.end(), e.begin(), e.end());
    }
    put64(f, 48, 50 * res.size());
    put64(f, 56, table);
    put64(f, 64, 50 * res.size());
    put64(f, 80, f.size());  // XML: empty, at the end
    return f;
}

// Security block of 8 bytes, then the root and its children at `children`.
struct Tree {
    Bytes m = Bytes(8, 0);
    Tree() { put32(m, 0, 8); }
    size_t add(const Bytes& b) {
        size_t at = m.size();
        m.insert(m.end(), b.begin(), b.end());
        return at;
    }
    void end_list() { m.insert(m.end(), 8, 0); }
};

// The metadata of a root that holds one file, "f", whose data is number 1.
Bytes one_file_tree() {
    Tree t;
    size_t root_at = t.add(entry_bytes({"", 0x10, 0, 0, {}}));
    t.end_list();
    put64(t.m, root_at + 16, t.m.size());
    t.add(entry_bytes({"f", 0x80, 1, 0, {}}));
    t.end_list();
    return t.m;
}

TEST_F(WimApi, StreamsAndNamesFromBytes) {
    Tree t;
    Entry root{"", 0x10, 0, 0, {}};
    size_t root_at = t.add(entry_bytes(root));
    t.end_list();
    size_t kids = t.m.size();
    put64(t.m, root_at + 16, kids);
    t.add(entry_bytes({"plain.txt", 0x80, 1, 0, {}}));
    t.add(entry_bytes({"ads.txt", 0x20, 0, 0, {{"", 2}, {"extra", 3}}}));
    t.add(entry_bytes({"empty", 0x80, 0, 0, {}}));
    t.add(entry_bytes({"same.txt", 0x80, 1, 0, {}}));
    t.end_list();
    int end = -1;
    auto all = all_of(wim_file(t.m, {{1, "one"}, {2, "unnamed"}, {3, "named stream"}}), &end);
    EXPECT_EQ(end, 0);
    std::map<std::string, std::string> got;
    for (auto& e : all) {
        EXPECT_EQ(e.rc, 0);
        got[ascii_of_utf16(e.member.name)] = std::string(e.bytes.begin(), e.bytes.end());
    }
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"1/plain.txt", "one"},
                                                       {"1/empty", ""},
                                                       {"1/same.txt", "one"},
                                                       {"1/ads.txt", "unnamed"},
                                                       {"1/ads.txt_extra", "named stream"}}));
}

// One content named 160,000 times (hard links, or copies wimlib stores
// once) is listed under every name, in the order of the tree, with the
// bytes under each.
TEST_F(WimApi, ContentNamedManyTimesIsListedUnderEveryName) {
    constexpr uint32_t kNames = 160000;
    Tree t;
    size_t root_at = t.add(entry_bytes({"", 0x10, 0, 0, {}}));
    t.end_list();
    put64(t.m, root_at + 16, t.m.size());
    t.m.reserve(t.m.size() + size_t{kNames} * 120 + 8);
    char name[16];
    for (uint32_t i = 0; i < kNames; ++i) {
        std::snprintf(name, sizeof name, "f%06u", i);
        t.add(entry_bytes({name, 0x80, 1, 0, {}}));
    }
    t.end_list();
    int err = -1;
    arc_handle_t* h = open_bytes(wim_file(t.m, {{1, "shared"}}), ARCTYPE_WIM, &err, "x.wim");
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    const auto members = list(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(members.size(), kNames);
    for (uint32_t i = 0; i < kNames; i += 997) {
        std::snprintf(name, sizeof name, "1/f%06u", i);
        EXPECT_EQ(ascii_of_utf16(members[i].name), name);
        EXPECT_EQ(members[i].size, 6u);
    }
    std::vector<uint8_t> bytes;
    EXPECT_EQ(extract(h, kNames - 1, &bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "shared");
}

TEST_F(WimApi, HostileMetadataEndsWithItsCode) {
    struct Case {
        const char* what;
        Bytes metadata;
        int code;
    };
    std::vector<Case> cs;
    {
        // Two directories share one child list: the second visit is refused.
        Tree t;
        size_t root_at = t.add(entry_bytes({"", 0x10, 0, 0, {}}));
        t.end_list();
        put64(t.m, root_at + 16, t.m.size());
        size_t a = t.add(entry_bytes({"a", 0x10, 0, 0, {}}));
        size_t b = t.add(entry_bytes({"b", 0x10, 0, 0, {}}));
        t.end_list();
        size_t shared = t.add(entry_bytes({"f", 0x80, 1, 0, {}}));
        t.end_list();
        put64(t.m, a + 16, shared);
        put64(t.m, b + 16, shared);
        cs.push_back({"shared child list", t.m, ARCERR_BAD_FORMAT});
    }
    {
        // A stream whose length fits the metadata but whose end does not.
        Tree t;
        size_t root_at = t.add(entry_bytes({"", 0x10, 0, 0, {}}));
        t.end_list();
        put64(t.m, root_at + 16, t.m.size());
        size_t e = t.add(entry_bytes({"s.txt", 0x20, 0, 0, {{"", 1}, {"x", 1}}}));
        t.end_list();
        size_t second_stream = e + ((104 + 10 + 7) & ~size_t{7}) + 40;
        put64(t.m, second_stream, t.m.size() - 16);
        cs.push_back({"stream past the end", t.m, ARCERR_BAD_HEADER});
    }
    {
        Tree t;
        t.m.resize(6);
        cs.push_back({"metadata of 6 bytes", t.m, ARCERR_BAD_FORMAT});
    }
    {
        // 256 nested directories: the deepest has children at depth 256.
        Tree t;
        size_t at = t.add(entry_bytes({"", 0x10, 0, 0, {}}));
        t.end_list();
        for (int i = 0; i < 257; ++i) {
            size_t next = t.m.size();
            put64(t.m, at + 16, next);
            at = t.add(entry_bytes({"d", 0x10, 0, 0, {}}));
            t.end_list();
        }
        cs.push_back({"directories 256 deep", t.m, ARCERR_MEMORY_LIMIT});
    }
    for (const Case& c : cs) {
        int end = -1;
        auto all = all_of(wim_file(c.metadata, {{1, "data"}}), &end);
        EXPECT_TRUE(all.empty()) << c.what;
        EXPECT_EQ(end, c.code) << c.what;
    }
}

// The limits that are left: what lies beyond each is not listed, and the
// listing says why.
TEST_F(WimApi, TheLimitsLeftEndTheListingWithTheirCode) {
    const Bytes one_file = wim_file(one_file_tree(), {{1, "data"}});
    const uint64_t table = one_file[56] | one_file[57] << 8 | one_file[58] << 16;
    const uint64_t table_bytes = one_file.size() - table;
    struct Case {
        const char* what;
        Bytes file;
        size_t members;
        int code;
    };
    std::vector<Case> cs;
    {
        // The metadata record (the first) says its tree decodes to 256 MiB
        // and a byte: refused before anything is allocated for it.
        Bytes b = fixture_bytes("wim/xpress.wim");
        const uint64_t at = b[48 + 8] | b[48 + 9] << 8 | b[48 + 10] << 16;
        ASSERT_EQ(b[at + 7] & 2, 2);
        put64(b, at + 16, (uint64_t{256} << 20) + 1);
        cs.push_back({"metadata of more than 256 MiB", b, 0, ARCERR_MEMORY_LIMIT});
    }
    {
        // A folder whose name is 1,000 letters holds one of 30: its path
        // is 2 + 2,000 + 2 + 60 bytes.
        Tree deep;
        size_t r = deep.add(entry_bytes({"", 0x10, 0, 0, {}}));
        deep.end_list();
        put64(deep.m, r + 16, deep.m.size());
        size_t folder = deep.add(entry_bytes({std::string(1000, 'd'), 0x10, 0, 0, {}}));
        deep.end_list();
        put64(deep.m, folder + 16, deep.m.size());
        deep.add(entry_bytes({std::string(30, 'f'), 0x80, 1, 0, {}}));
        deep.end_list();
        cs.push_back({"a path longer than 2,048 bytes", wim_file(deep.m, {{1, "data"}}), 0, ARCERR_MEMORY_LIMIT});
    }
    {
        // The lookup table holds 131,073 records (all zero past the first).
        Bytes b = one_file;
        b.resize(table + 50 * 131073);
        put64(b, 48, 50 * 131073);
        put64(b, 64, 50 * 131073);
        put64(b, 80, b.size());
        cs.push_back({"more than 131,072 resources", b, 0, ARCERR_MEMORY_LIMIT});
    }
    {
        // 1,025 images, each the one tree: the first 1,024 are listed.
        Bytes b = one_file;
        const Bytes metadata_record(b.begin() + static_cast<long>(table), b.begin() + static_cast<long>(table + 50));
        for (int i = 0; i < 1024; ++i) b.insert(b.end(), metadata_record.begin(), metadata_record.end());
        put32(b, 44, 1025);
        put64(b, 48, table_bytes + 50 * 1024);
        put64(b, 64, table_bytes + 50 * 1024);
        put64(b, 80, b.size());
        cs.push_back({"more than 1,024 images", b, 1024, ARCERR_UNSUPPORTED_TYPE});
    }
    for (const Case& c : cs) {
        int err = -1;
        arc_handle_t* h = open_bytes(c.file, ARCTYPE_WIM, &err, "x.wim");
        ASSERT_NE(h, nullptr) << c.what << ": " << err;
        int end = -1;
        EXPECT_EQ(list(h, &end).size(), c.members) << c.what;
        EXPECT_EQ(end, c.code) << c.what;
    }
}

TEST_F(WimApi, DuplicateLookupEntriesAreSoft) {
    Bytes f = wim_file(one_file_tree(), {{1, "first"}, {2, "other"}});
    // The second data entry takes the first one's hash.
    uint64_t table = f[56] | f[57] << 8 | f[58] << 16;
    std::copy(f.begin() + static_cast<long>(table + 50 + 30), f.begin() + static_cast<long>(table + 50 + 50),
              f.begin() + static_cast<long>(table + 2 * 50 + 30));
    int end = -1;
    auto all = all_of(f, &end);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "first");
}

TEST(WimCli, ReachesTheFormat) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    std::string dir = temp_dir();
    EXPECT_TRUE(run_tool("'" + cli_path() + "' extract '" + fixture("wim/two-images.wim") + "' '" + dir +
                         "' --filter 2005 >/dev/null 2>&1"));
    EXPECT_EQ(read_file(dir + "/2/other.txt").size(), 9000u);
}

}  // namespace
