#include "util/pe_resources.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "abi.h"
#include "core/detect_support.h"
#include "support/rsrc_builder.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

class PeResources : public DetectTest {
protected:
    // Parses the image and opens its resources; both stay owned here.
    int open(const Bytes& bytes) {
        close_all();
        file_ = mem_file(bytes);
        if (pe_parse(&pe_, file_, bytes.size(), true, ctx()) != 0) return -1;
        return pe_res_open(&res_, file_, pe_, ctx());
    }
    void close_all() {
        pe_res_close(res_, ctx());
        res_ = nullptr;
        pe_free(pe_, ctx());
        pe_ = nullptr;
    }
    void TearDown() override {
        close_all();
        DetectTest::TearDown();
    }
    std::vector<const pe_res_entry_t*> entries() {
        std::vector<const pe_res_entry_t*> v;
        const pe_res_entry_t* e = nullptr;
        for (int more = pe_res_first(res_, &e); more; more = pe_res_next(res_, &e)) v.push_back(e);
        return v;
    }
    Bytes data_of(const Bytes& image, const pe_res_entry_t* e) {
        if (e->file_offset + e->size > image.size()) return {};
        return Bytes(image.begin() + e->file_offset, image.begin() + e->file_offset + e->size);
    }
    static std::string name_of(const pe_res_entry_t* e) {
        std::string s;
        for (uint32_t i = 0; e->name && i < e->id_or_len; ++i) s += char(e->name[2 * i]);
        return s;
    }

    host_file_t* file_ = nullptr;
    pe_info_t* pe_ = nullptr;
    pe_res_t* res_ = nullptr;
};

// The windres-made program: every resource with its type, id or name, size
// and offset, checked against the files the resource script named.
TEST_F(PeResources, MatchesTheResourceCompilerInputs) {
    Bytes image = fixture_bytes("peres/res.exe");
    ASSERT_EQ(open(image), ARCERR_OK);
    struct Want {
        uint32_t type;
        std::string name;  // empty: id
        uint32_t id;
        std::string file;
    };
    const std::vector<Want> want = {
        {10, "", 101, "a.zip"},     {10, "", 102, "a.cab"},      {10, "PAYLOAD", 0, "note.txt"},
        {10, "", 103, "note.txt"},  {10, "", 103, "b.zip"},      {10, "", 11111, "note.txt"},
        {0, "", 104, "a.7z"},       {10, "", 105, "a.sz_"},      {10, "", 106, "rar5.bin"},
        {10, "", 107, "rar15.bin"}, {10, "", 109, "au3.bin"},    {3, "", 300, "a.zip"},
    };
    std::vector<const pe_res_entry_t*> got = entries();
    ASSERT_EQ(got.size(), 13u);  // the list above and RCDATA 108
    ASSERT_EQ(res_->count, 13u);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1]->file_offset, got[i]->file_offset);
    for (const Want& w : want) {
        Bytes payload = fixture_bytes("peres/" + w.file);
        bool found = false;
        for (const pe_res_entry_t* e : got) {
            bool same_name = w.name.empty() ? (!e->named && e->id_or_len == w.id) : (e->named && name_of(e) == w.name);
            if (e->type == w.type && same_name && e->size == payload.size() && data_of(image, e) == payload)
                found = true;
        }
        EXPECT_TRUE(found) << w.type << "/" << w.name << w.id << " " << w.file;
    }
    pe_res_loc_t loc{};
    ASSERT_EQ(pe_res_find(res_, 11111, 10, &loc), ARCERR_OK);
    EXPECT_EQ(Bytes(image.begin() + loc.offset, image.begin() + loc.offset + loc.size), fixture_bytes("peres/note.txt"));
    EXPECT_EQ(pe_res_find(res_, 11111, 3, &loc), ARCERR_NOT_FOUND);
    EXPECT_EQ(pe_res_last(res_), got.back());
}

// The peer's resource list: the same names or ids with the same sizes.
TEST_F(PeResources, AgreesWithThePeer) {
    std::vector<uint8_t> text = tool_output("7zz l -slt -tPE '" + fixture("peres/res.exe") + "' 2>/dev/null");
    std::istringstream in(std::string(text.begin(), text.end()));
    std::vector<std::string> peer, ours;
    std::string line, path;
    while (std::getline(in, line)) {
        if (line.rfind("Path = .rsrc/", 0) == 0) path = line.substr(line.rfind('/') + 1);
        if (line.rfind("Size = ", 0) == 0 && !path.empty()) {
            peer.push_back(path + " " + line.substr(7));
            path.clear();
        }
    }
    if (peer.empty()) GTEST_SKIP() << "7zz is not installed";
    ASSERT_EQ(open(fixture_bytes("peres/res.exe")), ARCERR_OK);
    for (const pe_res_entry_t* e : entries())
        ours.push_back((e->named ? name_of(e) : std::to_string(e->id_or_len)) + " " + std::to_string(e->size));
    std::sort(peer.begin(), peer.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, peer);
}

// Iteration visits every entry once in file-offset order, then answers 0,
// and starts over from pe_res_first.
TEST_F(PeResources, IteratesOnceInOffsetOrder) {
    std::vector<RsrcLeaf> leaves = {{10, 1, "", Bytes(40, 'a')}, {10, 2, "", Bytes(8, 'b')}, {6, 3, "", Bytes(3, 'c')}};
    ASSERT_EQ(open(rsrc_tree(leaves).image()), ARCERR_OK);
    ASSERT_EQ(entries().size(), 3u);
    const pe_res_entry_t* e = nullptr;
    EXPECT_EQ(pe_res_next(res_, &e), 0);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(pe_res_first(res_, &e), 1);
    EXPECT_EQ(e->id_or_len, 1u);
}

// Two RCDATA resources whose data stands at 9,000 and 5,000: index 0 is the
// one at 5,000, whatever order the tree lists them in.
TEST_F(PeResources, SortedByFileOffset) {
    RsrcBuilder b(10000);
    b.dir(0, 0, 1);
    b.subdir(0, 0, 10, 0x20);
    b.dir(0x20, 0, 2);
    b.subdir(0x20, 0, 1, 0x50);
    b.subdir(0x20, 1, 2, 0x80);
    b.dir(0x50, 0, 1);
    b.entry(0x50, 0, 1033, 0x100);
    b.dir(0x80, 0, 1);
    b.entry(0x80, 0, 1033, 0x110);
    b.data(0x100, 9000 - RsrcBuilder::kRaw, 10);
    b.data(0x110, 5000 - RsrcBuilder::kRaw, 20);
    ASSERT_EQ(open(b.image()), ARCERR_OK);
    const std::vector<const pe_res_entry_t*> got = entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->file_offset, 5000u);
    EXPECT_EQ(got[0]->size, 20u);
    EXPECT_EQ(got[1]->file_offset, 9000u);
}

// Leaves at one offset keep the order the walk met them.
TEST_F(PeResources, EqualOffsetsKeepTheirOrder) {
    RsrcBuilder b(0x200);
    b.dir(0, 0, 1);
    b.subdir(0, 0, 10, 0x20);
    b.dir(0x20, 0, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        b.subdir(0x20, i, 7 + i, 0x40 + 0x20 * i);
        b.dir(0x40 + 0x20 * i, 0, 1);
        b.entry(0x40 + 0x20 * i, 0, 1033, i == 1 ? 0x110 : 0x100);
    }
    b.data(0x100, 0x180, 4);
    b.data(0x110, 0x170, 4);
    ASSERT_EQ(open(b.image()), ARCERR_OK);
    std::vector<const pe_res_entry_t*> got = entries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->id_or_len, 8u);
    EXPECT_EQ(got[1]->id_or_len, 7u);
    EXPECT_EQ(got[2]->id_or_len, 9u);
}

TEST_F(PeResources, OpenFailures) {
    EXPECT_EQ(open(fixture_bytes("peres/plain.exe")), ARCERR_NO_FILES);
    EXPECT_EQ(res_, nullptr);

    // The section's raw data ends one byte past the end of the file.
    std::vector<RsrcLeaf> leaves = {{10, 1, "", Bytes(8, 'a')}};
    Bytes cut = rsrc_tree(leaves).image();
    cut.pop_back();
    EXPECT_EQ(open(cut), ARCERR_UNEXPECTED_EOF);

    pe_res_loc_t loc{};
    EXPECT_EQ(pe_res_open(nullptr, file_, pe_, ctx()), ARCERR_BAD_HANDLE);
    EXPECT_EQ(pe_res_find(nullptr, 1, 10, &loc), ARCERR_BAD_HANDLE);
    EXPECT_EQ(pe_res_first(nullptr, nullptr), 0);
}

// A piece of the tree the walk cannot follow (a directory claiming more
// entries than the section can hold; a directory, data entry or name beyond
// the end of the file) once failed the whole open, so a program lost every
// resource to one damaged directory. It is passed over, its code kept in
// `damage`, and the resources beside it are read all the same.
TEST_F(PeResources, DamagedPiecesArePassedOver) {
    struct Case {
        const char* what;
        void (*damage)(RsrcBuilder&);  // root entry 0 and what hangs below it
        int code;
        uint32_t leaves;
    };
    const Case cases[] = {
        {"the root's count", [](RsrcBuilder& b) { b.dir(0, 0, 0x21); }, ARCERR_BAD_FORMAT, 0},
        {"a directory's count",
         [](RsrcBuilder& b) {
             b.subdir(0, 0, 10, 0xA0);
             b.dir(0xA0, 0, 0x21);
         },
         ARCERR_BAD_FORMAT, 1},
        {"a directory beyond the file", [](RsrcBuilder& b) { b.subdir(0, 0, 10, 0x7000); }, ARCERR_UNEXPECTED_EOF, 1},
        {"a data entry beyond the file", [](RsrcBuilder& b) { b.entry(0, 0, 5, 0x7000); }, ARCERR_UNEXPECTED_EOF, 1},
        {"a name cut by the file's end",
         [](RsrcBuilder& b) {
             b.subdir(0, 0, 10, 0xA0);
             b.dir(0xA0, 1, 0);
             b.entry(0xA0, 0, 0x80000000u | 0xFE, 0x80);
             b.put(0xFE, 100, 2);  // 100 units claimed, none there
         },
         ARCERR_UNEXPECTED_EOF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Root entry 1: RCDATA 1, language 1033, four bytes.
        RsrcBuilder b(0x100);
        b.dir(0, 0, 2);
        b.subdir(0, 1, 10, 0x40);
        b.dir(0x40, 0, 1);
        b.subdir(0x40, 0, 1, 0x60);
        b.dir(0x60, 0, 1);
        b.entry(0x60, 0, 1033, 0x80);
        b.data(0x80, 0xC0, 4);
        c.damage(b);
        ASSERT_EQ(open(b.image()), ARCERR_OK);
        EXPECT_EQ(res_->damage, c.code);
        ASSERT_EQ(entries().size(), c.leaves);
        if (c.leaves) EXPECT_EQ(entries()[0]->file_offset, RsrcBuilder::kRaw + 0xC0);
    }
    // A sound tree has none.
    ASSERT_EQ(open(fixture_bytes("peres/res.exe")), ARCERR_OK);
    EXPECT_EQ(res_->damage, 0);
}


// A directory of more than 5,000 entries is passed over, and levels below
// depth 7 are not read.
TEST_F(PeResources, CutsWideAndDeepTrees) {
    RsrcBuilder wide(16 + 8 * 5001 + 32);
    wide.dir(0, 0, 5001);
    ASSERT_EQ(open(wide.image()), ARCERR_OK);
    EXPECT_EQ(res_->count, 0u);

    // A chain of nine directories, a leaf hanging off every level.
    RsrcBuilder deep(0x400);
    for (uint32_t d = 0; d < 9; ++d) {
        uint32_t at = 0x20 * d;
        deep.dir(at, 0, 2);
        deep.subdir(at, 0, 10, at + 0x20);
        deep.entry(at, 1, 10 + d, 0x300);
    }
    deep.data(0x300, 0x310, 4);
    ASSERT_EQ(open(deep.image()), ARCERR_OK);
    EXPECT_EQ(res_->count, 8u);  // depths 0 to 7
}

// Directories that point back at themselves or at their parent are walked
// once: the walk ends at once instead of going round 5,000^7 times.
TEST_F(PeResources, LoopingTreeEnds) {
    const uint32_t n = 5000;
    RsrcBuilder b(16 + 8 * n + 0x40);
    b.dir(0, 0, uint16_t(n));
    for (uint32_t i = 0; i + 1 < n; ++i) b.subdir(0, i, 10, 0);
    const uint32_t child = 16 + 8 * n;
    b.subdir(0, n - 1, 10, child);
    b.dir(child, 0, 2);
    b.subdir(child, 0, 1, 0);      // back to the root
    b.entry(child, 1, 2, child + 0x20);
    b.data(child + 0x20, child + 0x30, 4);
    ASSERT_EQ(open(b.image()), ARCERR_OK);
    EXPECT_EQ(res_->count, 1u);
}

// 65,000 leaves at most, in offset order even when the tree lists them
// backwards; the rest of the tree is not read.
TEST_F(PeResources, StopsAt65000Leaves) {
    const uint32_t per_dir = 5000, dirs = 14;
    const uint32_t dir_size = 16 + 8 * per_dir;
    const uint32_t data_entries = 16 + 8 * dirs + dirs * dir_size;
    RsrcBuilder b(data_entries + 16 * per_dir * dirs);
    b.dir(0, 0, uint16_t(dirs));
    for (uint32_t d = 0; d < dirs; ++d) {
        uint32_t at = 16 + 8 * dirs + d * dir_size;
        b.subdir(0, d, 10, at);
        b.dir(at, 0, uint16_t(per_dir));
        for (uint32_t i = 0; i < per_dir; ++i) {
            uint32_t k = d * per_dir + i;
            uint32_t de = data_entries + 16 * k;
            b.entry(at, i, k, de);
            b.data(de, 0x100000 - k, 1);  // descending offsets
        }
    }
    ASSERT_EQ(open(b.image()), ARCERR_OK);
    ASSERT_EQ(res_->count, 65000u);
    EXPECT_TRUE(res_->full);
    std::vector<const pe_res_entry_t*> got = entries();
    for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1]->file_offset, got[i]->file_offset);
}

// Names (given at the name level of the usual tree) are cut to 128 units.
TEST_F(PeResources, Names) {
    std::vector<RsrcLeaf> leaves = {{10, 0, std::string(200, 'N'), Bytes(4, 'x')}, {10, 0, "SETUP", Bytes(4, 'y')}};
    ASSERT_EQ(open(rsrc_tree(leaves).image()), ARCERR_OK);
    std::vector<const pe_res_entry_t*> got = entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0]->named);
    EXPECT_EQ(got[0]->id_or_len, 128u);
    EXPECT_EQ(name_of(got[0]), std::string(128, 'N'));
    EXPECT_EQ(got[0]->name[256], 0);
    EXPECT_EQ(name_of(got[1]), "SETUP");
    pe_res_loc_t loc{};
    EXPECT_EQ(pe_res_find(res_, 5, 10, &loc), ARCERR_NOT_FOUND);  // a name of 5 units is no id 5
}

// Sections up to 16 KiB are read through one cache of their own size, larger
// ones through three.
TEST_F(PeResources, CacheSizes) {
    for (uint32_t raw : {16384u, 16385u}) {
        std::vector<RsrcLeaf> leaves = {{10, 1, "", Bytes(8, 'a')}};
        RsrcBuilder b = rsrc_tree(leaves);
        b.bytes().resize(raw, 0);
        ASSERT_EQ(open(b.image()), ARCERR_OK) << raw;
        if (raw == 16384) {
            EXPECT_EQ(res_->cache_count, 1u);
            EXPECT_EQ(res_->caches[0].capacity, 16384u);
        } else {
            EXPECT_EQ(res_->cache_count, 3u);
            EXPECT_EQ(res_->caches[0].capacity, 16384u);
            EXPECT_EQ(res_->caches[1].capacity, 8192u);
            EXPECT_EQ(res_->caches[2].capacity, 1024u);
        }
        EXPECT_EQ(res_->count, 1u);
    }
}

// Cached reads: a range inside the cache is served from it, one that leaves
// it reads on in chunks, and the file's end cuts a read short.
TEST_F(PeResources, CachedReads) {
    RsrcBuilder b(20000);
    for (uint32_t i = 0; i < 20000; ++i) b.bytes()[i] = uint8_t(i * 7);
    b.dir(0, 0, 0);
    Bytes image = b.image();
    ASSERT_EQ(open(image), ARCERR_OK);
    std::vector<uint8_t> buf(30000);
    const int64_t at = RsrcBuilder::kRaw + 100;
    EXPECT_EQ(pe_res_read(res_, buf.data(), 20000, 0, at, file_, ctx()), 19900u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 19900, image.begin() + at));
    EXPECT_EQ(pe_res_read(res_, buf.data(), 10, 2, at + 5, file_, ctx()), 10u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, image.begin() + at + 5));
    EXPECT_EQ(pe_res_read(res_, buf.data(), 10, 1, image.size(), file_, ctx()), 0u);
    EXPECT_EQ(pe_res_read(res_, buf.data(), 10, 1, UINT64_MAX, file_, ctx()), 0u);
    EXPECT_EQ(pe_res_read(res_, buf.data(), 0, 1, at, file_, ctx()), 0u);
}

}  // namespace
}  // namespace ulmtest
