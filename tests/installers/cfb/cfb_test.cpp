/*
 * Checks the compound file reader against images built in memory by CfbWriter, and at the end
 * against a stored fixture. A test adds entries, links them under the root, builds the image,
 * often patches a few bytes of it, then opens it and compares the node tree, the flags and the
 * stream bytes. Damage is expected either to be repaired and flagged on the node, to shorten a
 * stream, or to make the open fail with a set error. One reader is shared by the steps of a test,
 * so it has to be closed before the next image is opened.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "installers/cfb/cfb.h"
#include "installers/cfb/cfb_writer.h"
#include "support/probe_answers.h"
#include "support/bytes.h"
#include "support/direct_host.h"
#include "support/module_env.h"

namespace ulmtest {
namespace {

// Owns the reader, the images and the host files of one test. Images and files pile up until
// TearDown, while the reader is reused from one open to the next.
class Cfb : public DirectTest {
protected:
    // The reader goes first, as it reads through the host files. A test may have closed it already
    // or ended on a failed open, so cfb_close has to accept both.
    void TearDown() override {
        cfb_close(&r);
        for (auto* f : files) host_.close(f);
        DirectTest::TearDown();
    }
    // Keeps its own copy of the image, so a test can go on patching its vector for the next open.
    // A claimed_size of 0 means the image's real size; another value tells the reader a size that
    // the bytes do not back up.
    int open(const std::vector<uint8_t>& img, uint64_t claimed_size = 0) {
        images.push_back(img);
        auto* f = host_.open_memory(images.back());
        files.push_back(f);
        return cfb_open(&r, f, claimed_size ? claimed_size : img.size(), &ctx_);
    }
    // The root's children: name -> node.
    std::vector<cfb_node_t*> root_children() {
        std::vector<cfb_node_t*> out;
        cfb_dirent_t* d = nullptr;
        // A failed open gives an empty list, which the callers notice by their count or name
        // checks.
        if (cfb_opendir(&r, "/", &d) != ARCERR_OK || !d) return out;
        // cfb_opendir already stands on the first child, so the node is taken before the first
        // cfb_readdir; testing first would skip it.
        do out.push_back(d->node);
        while (cfb_readdir(d));
        cfb_closedir(&r, d);
        return out;
    }
    // Opens by node through a hand-made dirent, so a test can read an entry straight from r.nodes
    // without knowing its path.
    std::vector<uint8_t> read_all(cfb_node_t* n) {
        cfb_dirent_t d{};
        d.node = n;
        cfb_stream_t* s = nullptr;
        EXPECT_EQ(cfb_stream_open_entry(&r, &d, &s), ARCERR_OK);
        std::vector<uint8_t> out(n->size + 100);
        // 777 is no multiple of 64 or 512, so later reads start in the middle of a sector. The
        // loop ends at the first read of 0 bytes and the result is cut to what came, so a stream
        // that ends early shows up as a shorter vector.
        uint32_t got = 0, k;
        while ((k = cfb_stream_read(s, out.data() + got, 777)) > 0) got += k;
        out.resize(got);
        cfb_stream_close(s);
        return out;
    }
    cfb_reader_t r{};
    std::vector<std::vector<uint8_t>> images;
    std::vector<ulmhost::HostFile*> files;
};

TEST_F(Cfb, ReadsStreamsOfBothVersions) {
    // Shift 9 gives 512-byte sectors (version 3), shift 12 gives 4,096-byte ones (version 4).
    for (uint32_t shift : {9u, 12u}) {
        CfbWriter w(shift);
        std::vector<int32_t> dids;
        // The sizes sit at the edges: 64 fills one mini sector and 65 needs a second; 4095 is the
        // largest size kept in mini sectors and 4096 the first kept in ordinary ones.
        const size_t sizes[] = {1, 64, 65, 100, 4095, 4096, 5000, 70000};
        for (size_t i = 0; i < std::size(sizes); ++i)
            dids.push_back(w.add(CfbEntry::stream("s" + std::to_string(sizes[i]), ulmtest::noise_bytes(sizes[i], i))));
        // Links the entries in the order given, which is the order the name checks below rely on.
        w.chain_under_root(dids);
        ASSERT_EQ(open(w.build()), ARCERR_OK) << shift;
        auto kids = root_children();
        ASSERT_EQ(kids.size(), std::size(sizes));
        for (size_t i = 0; i < std::size(sizes); ++i) {
            EXPECT_EQ(std::string(kids[i]->name), "s" + std::to_string(sizes[i]));
            // A well-formed file must come through without a single repair flag.
            EXPECT_EQ(kids[i]->flags, 0) << kids[i]->name;
            EXPECT_EQ(read_all(kids[i]), ulmtest::noise_bytes(sizes[i], i)) << shift << " " << kids[i]->name;
        }
        // Reads up to the end and across it.
        cfb_dirent_t d{};
        d.node = cfb_find_path(&r, "/S100");  // ASCII case ignored
        ASSERT_NE(d.node, nullptr);
        cfb_stream_t* s = nullptr;
        ASSERT_EQ(cfb_stream_open_entry(&r, &d, &s), ARCERR_OK);
        uint8_t buf[96];
        // Of the 100 bytes, 96 are taken first, which crosses the mini sector edge at 64. The next
        // request for 10 gets the 4 left over, and the one after that gets 0.
        EXPECT_EQ(cfb_stream_read(s, buf, 96), 96u);
        EXPECT_EQ(cfb_stream_read(s, buf, 10), 4u);
        EXPECT_EQ(cfb_stream_read(s, buf, 10), 0u);
        cfb_stream_close(s);
        cfb_close(&r);
    }
}

TEST_F(Cfb, PathsAndIteration) {
    CfbWriter w;
    // The child is added before its storage, because the storage entry needs the child's id.
    int32_t inner = w.add(CfbEntry::stream("inner", ulmtest::noise_bytes(10, 1)));
    int32_t st = w.add(CfbEntry::storage("Folder", inner));
    int32_t top = w.add(CfbEntry::stream("top", ulmtest::noise_bytes(20, 2)));
    w.chain_under_root({st, top});
    ASSERT_EQ(open(w.build()), ARCERR_OK);
    EXPECT_EQ(cfb_find_path(&r, "/"), r.nodes[0]);
    // A path must begin with a slash.
    EXPECT_EQ(cfb_find_path(&r, "top"), nullptr);
    ASSERT_NE(cfb_find_path(&r, "/folder/INNER"), nullptr);
    EXPECT_EQ(cfb_find_path(&r, "/folder/INNER"), cfb_find_path(&r, "/Folder/inner"));
    // A stream has no children, so a path that goes on below it finds nothing.
    EXPECT_EQ(cfb_find_path(&r, "/top/x"), nullptr);
    // A slash at the end makes no difference.
    EXPECT_EQ(cfb_find_path(&r, "/Folder/"), cfb_find_path(&r, "/Folder"));
    // A stream or a missing path is no storage, a storage no stream: each
    // refused, with nothing made.
    cfb_dirent_t* d = reinterpret_cast<cfb_dirent_t*>(1);
    EXPECT_EQ(cfb_opendir(&r, "/top", &d), ARCERR_BAD_DATA);
    // d was set to a non-null dummy, so this shows that a refused open clears the output. The same
    // trick is used for s below.
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(cfb_opendir(&r, "/none", &d), ARCERR_BAD_DATA);
    ASSERT_EQ(cfb_opendir(&r, "/Folder", &d), ARCERR_OK);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "inner");
    // The storage has one entry, and cfb_opendir is already on it, so the first step forward
    // fails.
    EXPECT_FALSE(cfb_readdir(d));
    EXPECT_STREQ(d->name, "inner");  // left on its last entry
    cfb_closedir(&r, d);
    EXPECT_FALSE(cfb_readdir(nullptr));
    cfb_dirent_t folder{};
    folder.node = cfb_find_path(&r, "/Folder");
    cfb_stream_t* s = reinterpret_cast<cfb_stream_t*>(1);
    EXPECT_EQ(cfb_stream_open_entry(&r, &folder, &s), ARCERR_BAD_DATA);
    EXPECT_EQ(s, nullptr);
}

// Each case puts raw name units into a finished image. In the first, 0x4840 at the front gives an
// exclamation mark, 10 and 11 give A and B, and 12 gives C; in the second the same 0x4840 between
// two letters gives nothing. A slash or a leading zero turns into a question mark and is flagged.
TEST_F(Cfb, NamesAreDecoded) {
    struct Case {
        std::vector<uint16_t> units;
        // Counts bytes with the terminator, so 2 means an empty name even though a unit is there.
        // 64 leaves 31 characters; 66 is more than the field holds and gives the same 31 with a
        // flag.
        uint16_t length_field;  // 0: from the units
        std::string name;
        uint16_t flags;
    };
    // 0x3800 + a + (b << 6) packs the characters a and b; 0x4800 + a one.
    const Case cases[] = {
        {{0x4840, 0x3800 + 10 + (11 << 6), 0x4800 + 12}, 0, "!ABC", 0},
        {{'a', 0x4840, 'b'}, 0, "ab", 0},
        {{0x3800 + 62 + (63 << 6)}, 0, "._", 0},
        {{'x', '/', 'y'}, 0, "x?y", CFB_NODE_BAD_NAME},
        {{0, 'y'}, 0, "?y", CFB_NODE_BAD_NAME | CFB_NODE_EMPTY_NAME},
        {{'q'}, 2, "?", CFB_NODE_BAD_NAME | CFB_NODE_EMPTY_NAME},
        {{0x0141, 'b'}, 0, "Ab", 0},  // outside the packed set: the low byte
        {std::vector<uint16_t>(32, 'n'), 64, std::string(31, 'n'), 0},
        {std::vector<uint16_t>(32, 'n'), 66, std::string(31, 'n'), CFB_NODE_LONG_NAME},
    };
    for (const auto& c : cases) {
        CfbWriter w;
        CfbEntry e = CfbEntry::stream("x", ulmtest::noise_bytes(10, 3));
        e.units = c.units;
        int32_t did = w.add(e);
        w.chain_under_root({did});
        auto img = w.build();
        uint64_t at = w.entry_offset(did);
        // Written over the built image, so the reader meets the units just as the case lists them.
        // The field takes 32 units, 64 bytes, and the length follows at offset 64.
        for (size_t i = 0; i < c.units.size() && i < 32; ++i) CfbWriter::put16(&img[at + 2 * i], c.units[i]);
        // Three units without a length of their own give (3 + 1) * 2 = 8.
        CfbWriter::put16(&img[at + 64], c.length_field ? c.length_field
                                                       : static_cast<uint16_t>((c.units.size() + 1) * 2));
        ASSERT_EQ(open(img), ARCERR_OK);
        auto kids = root_children();
        ASSERT_EQ(kids.size(), 1u) << c.name;
        // Built with name_len, so a zero byte inside the name would not end the comparison early.
        EXPECT_EQ(std::string(kids[0]->name, kids[0]->name_len), c.name);
        EXPECT_EQ(kids[0]->flags, c.flags) << c.name;
        cfb_close(&r);
    }
}

// A damaged directory still yields a tree, each repair flagged.
TEST_F(Cfb, DamagedDirectoriesAreRepaired) {
    auto names = [&] {
        std::vector<std::string> out;
        for (auto* n : root_children()) out.push_back(n->name);
        return out;
    };
    {
        SCOPED_TRACE("a link out of range is cut");
        CfbWriter w;
        int32_t a = w.add(CfbEntry::stream("a", ulmtest::noise_bytes(10, 1)));
        w.chain_under_root({a});
        // Far past the few entries of this directory. The reader replaces it with -1, no link, and
        // still lists the entry itself.
        w.entries[a].left = 9999;
        ASSERT_EQ(open(w.build()), ARCERR_OK);
        auto kids = root_children();
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(kids[0]->flags, CFB_NODE_BAD_LINK);
        EXPECT_EQ(kids[0]->left, -1);
        cfb_close(&r);
    }
    {
        SCOPED_TRACE("a sibling cycle ends");
        CfbWriter w;
        int32_t a = w.add(CfbEntry::stream("a", ulmtest::noise_bytes(10, 1)));
        int32_t b = w.add(CfbEntry::stream("b", ulmtest::noise_bytes(10, 2)));
        w.entries[0].child = a;
        w.entries[a].right = b;
        w.entries[b].right = a;  // back to a
        w.entries[b].left = b;   // and to itself
        ASSERT_EQ(open(w.build()), ARCERR_OK);
        // Each entry is listed once. Both are flagged, since a is met again through b's right link
        // and b through its own left link.
        EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(r.nodes[a]->flags & CFB_NODE_SHARED);
        EXPECT_TRUE(r.nodes[b]->flags & CFB_NODE_SHARED);
        cfb_close(&r);
    }
    {
        SCOPED_TRACE("a shared child stays with the first storage");
        CfbWriter w;
        int32_t c = w.add(CfbEntry::stream("c", ulmtest::noise_bytes(10, 1)));
        int32_t s1 = w.add(CfbEntry::storage("one", c));
        // Both storages name c as their child. The first in the chain keeps it, and the flag is
        // set on c, not on the storage that loses it.
        int32_t s2 = w.add(CfbEntry::storage("two", c));
        w.chain_under_root({s1, s2});
        ASSERT_EQ(open(w.build()), ARCERR_OK);
        EXPECT_NE(cfb_find_path(&r, "/one/c"), nullptr);
        EXPECT_EQ(cfb_find_path(&r, "/two/c"), nullptr);
        EXPECT_TRUE(r.nodes[c]->flags & CFB_NODE_SHARED);
        cfb_close(&r);
    }
    {
        SCOPED_TRACE("unless the first is a deleted storage");
        CfbWriter w;
        int32_t c = w.add(CfbEntry::stream("c", ulmtest::noise_bytes(10, 1)));
        // This storage comes first in the chain and would win by the rule above, but its name
        // marks it as deleted, so c goes to the live one.
        int32_t s1 = w.add(CfbEntry::storage("_Deleted_Name_7", c));
        int32_t s2 = w.add(CfbEntry::storage("live", c));
        w.chain_under_root({s1, s2});
        ASSERT_EQ(open(w.build()), ARCERR_OK);
        EXPECT_EQ(cfb_find_path(&r, "/_deleted_name_7/c"), nullptr);
        EXPECT_NE(cfb_find_path(&r, "/live/c"), nullptr);
        cfb_close(&r);
    }
    {
        SCOPED_TRACE("an orphan is adopted behind the root's children");
        CfbWriter w;
        int32_t a = w.add(CfbEntry::stream("a", ulmtest::noise_bytes(10, 1)));
        // Its id lies between those of a and b, yet it is listed last: adopted entries go behind
        // the linked ones, whatever their id.
        int32_t lost = w.add(CfbEntry::stream("lost", ulmtest::noise_bytes(10, 2)));
        int32_t b = w.add(CfbEntry::stream("b", ulmtest::noise_bytes(10, 3)));
        w.chain_under_root({a, b});
        ASSERT_EQ(open(w.build()), ARCERR_OK);
        EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "lost"}));
        EXPECT_EQ(r.nodes[lost]->flags, CFB_NODE_ADOPTED);
        EXPECT_EQ(read_all(r.nodes[lost]), ulmtest::noise_bytes(10, 2));
        cfb_close(&r);
    }
    {
        SCOPED_TRACE("types are fixed");
        CfbWriter w;
        int32_t inner = w.add(CfbEntry::stream("inner", ulmtest::noise_bytes(10, 1)));
        CfbEntry odd = CfbEntry::storage("odd", inner);
        int32_t o = w.add(odd);
        int32_t s = w.add(CfbEntry::stream("s", ulmtest::noise_bytes(10, 2)));
        w.chain_under_root({o, s});
        auto img = w.build();
        // Offset 66 is the type byte, and 3 is neither a storage nor a stream. The reader then
        // decides by what the entry holds.
        img[w.entry_offset(o) + 66] = 3;               // no data, a child: a storage
        CfbWriter::put32(&img[w.entry_offset(s) + 76], static_cast<uint32_t>(inner));  // a stream's child is cut
        ASSERT_EQ(open(img), ARCERR_OK);
        EXPECT_EQ(r.nodes[o]->type, CFB_TYPE_STORAGE);
        EXPECT_TRUE(r.nodes[o]->flags & CFB_NODE_TYPE_FIXED);
        // With its child link cut, s does not compete for inner, which stays reachable under odd.
        EXPECT_EQ(r.nodes[s]->child, -1);
        EXPECT_NE(cfb_find_path(&r, "/odd/inner"), nullptr);
        cfb_close(&r);
        img[w.entry_offset(o) + 66] = 3;
        // Offset 120 is the size field. With 10 bytes of data and a child the entry counts as a
        // stream, and the clash is flagged.
        CfbWriter::put32(&img[w.entry_offset(o) + 120], 10);  // with data: a stream
        ASSERT_EQ(open(img), ARCERR_OK);
        EXPECT_EQ(r.nodes[o]->type, CFB_TYPE_STREAM);
        EXPECT_TRUE(r.nodes[o]->flags & CFB_NODE_DATA_AND_CHILD);
        cfb_close(&r);
    }
}

TEST_F(Cfb, LongRightChainsDoNotRecurse) {
    // 20,000 entries linked down right links: a recursive loader would need
    // one frame per entry.
    CfbWriter w;
    std::vector<int32_t> dids;
    for (int i = 0; i < 20000; ++i) dids.push_back(w.add(CfbEntry::stream("n" + std::to_string(i), {})));
    w.chain_under_root(dids);
    ASSERT_EQ(open(w.build()), ARCERR_OK);
    auto kids = root_children();
    ASSERT_EQ(kids.size(), 20000u);
    // The last name shows that the whole chain was walked in order, not just counted.
    EXPECT_STREQ(kids[19999]->name, "n19999");
    cfb_close(&r);

    // 20,000 entries nothing links to: each is adopted, the last first.
    CfbWriter o;
    for (int i = 0; i < 20000; ++i) o.add(CfbEntry::stream("o" + std::to_string(i), {1}));
    ASSERT_EQ(open(o.build()), ARCERR_OK);
    kids = root_children();
    ASSERT_EQ(kids.size(), 20000u);
    EXPECT_STREQ(kids[0]->name, "o19999");
    EXPECT_EQ(kids[0]->flags & CFB_NODE_ADOPTED, CFB_NODE_ADOPTED);
}

TEST_F(Cfb, ManyFatSectorsGoThroughTheDifat) {
    // 7.5 MB of 512-byte sectors needs more than the header's 109 FAT sectors.
    CfbWriter w;
    auto big = ulmtest::noise_bytes(7500000, 9);
    int32_t s = w.add(CfbEntry::stream("big", big));
    w.chain_under_root({s});
    auto img = w.build();
    // The header's 109 FAT sectors hold 128 entries of 512-byte sectors each, which covers
    // 7,143,424 bytes. A smaller image would not need a DIFAT sector, and the test would prove
    // nothing.
    ASSERT_GT(img.size(), 109u * 128 * 512);
    ASSERT_EQ(open(img), ARCERR_OK);
    EXPECT_GT(r.difat_capacity, 109);
    EXPECT_EQ(read_all(r.nodes[s]), big);
    cfb_close(&r);

    // The first DIFAT sector lies past the end: the DIFAT ends with the
    // header's entries, and the stream ends where they do.
    CfbWriter::put32(&img[68], 0x7FFFFF00u);
    // The open still succeeds: losing part of the FAT costs stream data, not the directory.
    ASSERT_EQ(open(img), ARCERR_OK);
    auto got = read_all(r.nodes[s]);
    EXPECT_LT(got.size(), big.size());
    // What could be read must be an unbroken start of the stream, without wrong sectors in it.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
}

TEST_F(Cfb, ChainLoopsEndTheStreamBeforeTheRepeat) {
    CfbWriter w;
    // 4,618 bytes, so the stream lies in ordinary sectors, ten of them; the 300 bytes below take
    // five mini sectors.
    auto data = ulmtest::noise_bytes(9 * 512 + 10, 4);
    int32_t s = w.add(CfbEntry::stream("loop", data));
    auto small = ulmtest::noise_bytes(300, 5);
    int32_t m = w.add(CfbEntry::stream("miniloop", small));
    w.chain_under_root({s, m});
    auto img = w.build();
    ASSERT_EQ(open(img), ARCERR_OK);
    // Start sectors are taken from an opened reader, as the patches need to know where the writer
    // put the chains.
    uint32_t first = r.nodes[s]->start;
    cfb_close(&r);
    // FAT: the stream's second sector links back to its first.
    uint64_t fat_at = 512 + 4 * uint64_t(first + 1);  // the first FAT sector is sector 0
    // The entry of sector first + 1, behind the 512-byte header at 4 bytes per entry. With first =
    // 5 it would be at 512 + 24 = 536.
    CfbWriter::put32(&img[fat_at], first);
    // Mini-FAT: the mini stream's third mini sector links back to its first.
    ASSERT_EQ(open(img), ARCERR_OK);
    uint32_t mstart = r.nodes[m]->start;
    int32_t minifat_sector = r.minifat_chain.start;
    cfb_close(&r);
    // Sector n starts at 512 * (n + 1) because the header comes before sector 0. The entry of the
    // third mini sector is patched, so three of the five remain: 192 of 300 bytes.
    CfbWriter::put32(&img[512 * uint64_t(minifat_sector + 1) + 4 * (mstart + 2)], mstart);
    ASSERT_EQ(open(img), ARCERR_OK);
    // Each stream keeps the sectors before the one its chain meets again.
    EXPECT_EQ(read_all(r.nodes[s]), std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    EXPECT_EQ(read_all(r.nodes[m]), std::vector<uint8_t>(small.begin(), small.begin() + 3 * 64));
    cfb_close(&r);

    // A self-link ends the stream there.
    CfbWriter::put32(&img[fat_at], first + 2);
    // The line above leads the second sector on to the third again, so the loop under test is this
    // one: the first sector names itself, and one sector of 512 bytes is kept.
    CfbWriter::put32(&img[512 + 4 * uint64_t(first)], first);
    ASSERT_EQ(open(img), ARCERR_OK);
    EXPECT_EQ(read_all(r.nodes[s]).size(), 512u);
}

TEST_F(Cfb, SizesOfTwoGiBAndMoreAreClamped) {
    CfbWriter w;
    int32_t a = w.add(CfbEntry::stream("a", ulmtest::noise_bytes(5000, 1)));
    w.chain_under_root({a});
    auto img = w.build();
    // From one past INT32_MAX up to a value that would be -1 if taken as signed. The image itself
    // stays small; the claim alone is large.
    for (uint64_t size : {uint64_t{0x80000000ull}, uint64_t{5000000000ull}, uint64_t{INT64_MAX}, UINT64_MAX}) {
        ASSERT_EQ(open(img, size), ARCERR_OK) << size;
        // The bytes behind the header, rounded up to whole sectors: 4,194,303 for a size clamped
        // to INT32_MAX.
        EXPECT_EQ(r.sector_count, (INT32_MAX - 512 - 1) / 512 + 1) << size;
        EXPECT_EQ(read_all(r.nodes[a]), ulmtest::noise_bytes(5000, 1));
        cfb_close(&r);
    }
}

TEST_F(Cfb, DirectoryChainAsLongAsTheFileFails) {
    CfbWriter w;
    int32_t a = w.add(CfbEntry::stream("a", ulmtest::noise_bytes(10, 1)));
    w.chain_under_root({a});
    auto img = w.build();
    // Two directory sectors linked to each other.
    uint32_t d = w.dir_start;
    auto extra = std::vector<uint8_t>(512, 0);
    img.insert(img.end(), extra.begin(), extra.end());
    // The number of the sector just appended: one off because counting starts at 0, one off for
    // the header. An image of 8 blocks ends with sector 6.
    uint32_t d2 = static_cast<uint32_t>(img.size() / 512 - 2);
    // The two FAT entries point at each other, so the directory chain has no end, and following it
    // without a limit would not stop.
    CfbWriter::put32(&img[512 + 4 * d], d2);
    CfbWriter::put32(&img[512 + 4 * d2], d);
    EXPECT_EQ(open(img), ARCERR_BAD_DATA);
    EXPECT_EQ(r.node_capacity, 0);  // refused before a node is made
    cfb_close(&r);

    // A 512-byte file: the directory sector cannot be read.
    std::vector<uint8_t> head(img.begin(), img.begin() + 512);
    // Offset 48 is the first directory sector. Sector 0 would start at byte 512, which is where
    // this file ends.
    CfbWriter::put32(&head[48], 0);
    EXPECT_EQ(open(head), ARCERR_BAD_DATA);
    // One 512-byte sector holds four directory entries of 128 bytes.
    EXPECT_EQ(r.node_capacity, 4);  // its four entries' slots made, none read
    EXPECT_EQ(r.node_count, 0);
    cfb_close(&r);
    // No directory sector at all.
    CfbWriter::put32(&head[48], 0xFFFFFFFEu);
    // 0xFFFFFFFE marks the end of a chain, so the directory is empty from the start and no slots
    // are made.
    EXPECT_EQ(open(head), ARCERR_BAD_DATA);
    EXPECT_EQ(r.node_capacity, 0);
    cfb_close(&r);
    // Offset 30 is the sector shift. The header check comes before the directory is looked at, so
    // the error changes from bad data to unknown format.
    head[30] = 13;
    EXPECT_EQ(open(head), ARCERR_UNKNOWN_FORMAT);
    cfb_close(&r);
    head[0] = 0;
    EXPECT_EQ(open(head), ARCERR_UNKNOWN_FORMAT);
}

// One rule takes a header, for detection and for the reader alike: the
// signature, the byte order, 512-byte sectors in version 3 or 4,096-byte ones
// in version 4, and 64-byte mini sectors. What detection turns away the
// reader refuses, and what the reader reads detection takes.
TEST_F(Cfb, OneHeaderRuleForDetectionAndTheReader) {
    struct Case {
        const char* what;
        uint32_t shift;  // the sectors the file is written with
        void (*patch)(std::vector<uint8_t>&);
        int read;  // cfb_header_read's answer, and the open's
    };
    // Each patch starts from a valid image and changes one byte, so that field alone can cause the
    // refusal: 7 is in the signature, 26 the version, 28 the byte order, 30 the sector shift and
    // 32 the mini sector shift.
    const Case cases[] = {
        {"version 3 as written", 9, [](std::vector<uint8_t>&) {}, ARCERR_OK},
        {"version 4 as written", 12, [](std::vector<uint8_t>&) {}, ARCERR_OK},
        {"version 3 with 4096-byte sectors", 12, [](std::vector<uint8_t>& b) { b[26] = 3; }, ARCERR_UNKNOWN_FORMAT},
        {"version 4 with 512-byte sectors", 9, [](std::vector<uint8_t>& b) { b[26] = 4; }, ARCERR_UNKNOWN_FORMAT},
        {"version 5", 9, [](std::vector<uint8_t>& b) { b[26] = 5; }, ARCERR_UNKNOWN_FORMAT},
        {"128-byte sectors", 9, [](std::vector<uint8_t>& b) { b[30] = 7; }, ARCERR_UNKNOWN_FORMAT},
        {"sector shift 40", 9, [](std::vector<uint8_t>& b) { b[30] = 40; }, ARCERR_UNKNOWN_FORMAT},
        {"byte order", 9, [](std::vector<uint8_t>& b) { b[28] = 0xFF; }, ARCERR_UNKNOWN_FORMAT},
        {"mini sector shift", 9, [](std::vector<uint8_t>& b) { b[32] = 7; }, ARCERR_UNKNOWN_FORMAT},
        {"signature", 9, [](std::vector<uint8_t>& b) { b[7] ^= 1; }, ARCERR_UNKNOWN_FORMAT},
    };
    for (const auto& c : cases) {
        CfbWriter w(c.shift);
        w.add(CfbEntry::stream("a", ulmtest::noise_bytes(10, 1)));
        // 1 is the id of the one stream added, the root being 0.
        w.chain_under_root({1});
        auto b = w.build();
        c.patch(b);
        cfb_header_t h;
        EXPECT_EQ(cfb_header_read(b.data(), b.size(), &h), c.read) << c.what;
        EXPECT_EQ(cfb_probe_at(b.data(), b.size()), c.read == ARCERR_OK ? ProbeAnswer::Yes : ProbeAnswer::No) << c.what;
        // The same bytes go through the header reader, the probe and the full open; a rule changed
        // in one place but not the others fails here.
        EXPECT_EQ(open(b), c.read) << c.what;
        cfb_close(&r);
    }
    // A header cut short: its fields are not all there.
    CfbWriter w;
    auto b = w.build();
    cfb_header_t h;
    EXPECT_EQ(cfb_header_read(b.data(), CFB_HEADER_DIFAT_AT - 1, &h), ARCERR_READ);
    // The probe asks for more where the header reader reports a read error, since further bytes
    // could still complete a valid header.
    EXPECT_EQ(cfb_probe_at(b.data(), CFB_HEADER_DIFAT_AT - 1), ProbeAnswer::NeedMore);
    b[0] ^= 1;
    // Four bytes are enough for a firm no once the signature differs.
    EXPECT_EQ(cfb_probe_at(b.data(), 4), ProbeAnswer::No);
}

TEST_F(Cfb, Fixture) {
    auto img = fixture_bytes("msi/streams.msi");
    ASSERT_EQ(open(img), ARCERR_OK);
    std::map<std::string, std::vector<uint8_t>> got;
    // Storages are left out, since opening one as a stream is refused.
    for (auto* n : root_children())
        if (n->type == CFB_TYPE_STREAM) got[n->name] = read_all(n);
    for (const char* name : {"zero.bin", "one.bin", "a4095", "a4096", "big70000"})
        EXPECT_EQ(got[name], fixture_bytes(std::string("msi/src/") + name)) << name;
    // The exclamation mark comes from a packed name, as in the decoding test; the control byte 5
    // in the next name must be kept as it is and not replaced.
    EXPECT_TRUE(got.count("!_Tables"));
    EXPECT_TRUE(got.count("\005SummaryInformation"));
}

}  // namespace
}  // namespace ulmtest
