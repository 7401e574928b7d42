// WIM files through the module: images made by wimlib-imagex compared with
// what it applies, refused kinds, and hostile metadata built from bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "util/sha1.h"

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
};

class WimFixtures : public WimApi, public ::testing::WithParamInterface<FixtureCase> {};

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
    std::map<std::string, Bytes> want;
    for (uint32_t i = 1; i <= c.images; ++i) {
        std::string to = dir + "/" + std::to_string(i);
        ASSERT_TRUE(run_tool("wimlib-imagex apply '" + path + "' " + std::to_string(i) + " '" + to + "' >/dev/null 2>&1"));
        Bytes names = tool_output("cd '" + to + "' && find . -type f -size +0 | sed 's|^\\./||' | sort");
        std::string line;
        for (uint8_t ch : names) {
            if (ch != '\n') {
                line.push_back(static_cast<char>(ch));
                continue;
            }
            want[std::to_string(i) + "/" + line] = read_file(to + "/" + line);
            line.clear();
        }
    }
    std::map<std::string, Bytes> got;
    std::string last_image = "1";
    for (auto& e : all) {
        std::string name = ascii_of_utf16(e.member.name);
        EXPECT_EQ(e.rc, 0) << name;
        EXPECT_EQ(e.member.kind, static_cast<uint32_t>(ARCKIND_FILE)) << name;
        EXPECT_EQ(e.member.flags, c.stored ? 4u : (e.member.size == e.member.packed ? 4u : 0u)) << name;
        // Image by image: every member of image 1 before those of image 2.
        EXPECT_GE(name.substr(0, 1), last_image) << name;
        last_image = name.substr(0, 1);
        got[name] = e.bytes;
    }
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Wimlib, WimFixtures,
                         ::testing::Values(FixtureCase{"none.wim", 1, true}, FixtureCase{"xpress.wim", 1, false},
                                           FixtureCase{"lzx.wim", 1, false}, FixtureCase{"xpress-4k.wim", 1, false},
                                           FixtureCase{"lzx-2m.wim", 1, false},
                                           FixtureCase{"two-images.wim", 2, false}),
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
        {"LZMS (version 0xE00)", fixture_bytes("wim/lzms.wim"), ARCERR_UNSUPPORTED_VERSION},
        {"solid (version 0xE00)", fixture_bytes("wim/solid.wim"), ARCERR_UNSUPPORTED_VERSION},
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
        cs.push_back({"a solid lookup entry", b, ARCERR_UNSUPPORTED_TYPE});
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
        EXPECT_EQ(got.size(), good.size());
        size_t damaged = 0;
        for (const auto& e : got) {
            const std::string name = ascii_of_utf16(e.member.name);
            const Bytes& want = good[name];
            if (std::find(c.damaged.begin(), c.damaged.end(), name) == c.damaged.end()) {
                EXPECT_EQ(e.rc, 0) << name;
                EXPECT_EQ(e.bytes, want) << name;
                continue;
            }
            ++damaged;
            EXPECT_EQ(e.rc, ARCERR_BAD_DATA) << name;
            ASSERT_EQ(e.bytes.size(), want.size()) << name;
            EXPECT_NE(e.bytes, want) << name;
        }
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
                          "wim/two-images.wim"})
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

// The first part of a split set holds the metadata and only its own share of
// the resources: the files whose data the other parts hold are no damage,
// and are not listed from it.
TEST_F(WimDamage, TheFirstPartOfASplitSetListsItsOwnShareWhole) {
    int end = -1;
    std::map<std::string, Bytes> whole;
    for (auto& e : all_of(fixture_bytes("wim/lzx.wim"), &end)) whole[ascii_of_utf16(e.member.name)] = e.bytes;
    const auto got = all_of(fixture_bytes("wim/split1.swm"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), whole.size());
    for (const auto& e : got) {
        const std::string name = ascii_of_utf16(e.member.name);
        EXPECT_EQ(e.member.status, 0) << name;
        EXPECT_EQ(e.rc, 0) << name;
        EXPECT_EQ(e.bytes, whole[name]) << name;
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
                                                       {"1/same.txt", "one"},
                                                       {"1/ads.txt", "unnamed"},
                                                       {"1/ads.txt_extra", "named stream"}}));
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

TEST_F(WimApi, DuplicateLookupEntriesAreSoft) {
    Tree t;
    size_t root_at = t.add(entry_bytes({"", 0x10, 0, 0, {}}));
    t.end_list();
    put64(t.m, root_at + 16, t.m.size());
    t.add(entry_bytes({"f", 0x80, 1, 0, {}}));
    t.end_list();
    Bytes f = wim_file(t.m, {{1, "first"}, {2, "other"}});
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
