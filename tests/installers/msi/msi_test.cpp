// Windows Installer packages through the module's operations, and the
// installer layer's own steps where the API cannot reach a case.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/detect.h"
#include "core/type_filter.h"
#include "installers/cfb/cfb_writer.h"
#include "installers/msi/msi.h"
#include "installers/msi/msi_probe.h"
#include "support/probe_answers.h"
#include "support/bytes.h"
#include "support/direct_host.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

// Where the root entry's CLSID lies in a compound file.
uint64_t root_clsid_at(const std::vector<uint8_t>& img) {
    // The two header fields are little-endian: bytes 30 and 31 hold the sector size as a power of
    // two, bytes 48 to 51 the number of the first directory sector. The header takes the room of
    // one sector, hence the + 1, and the root entry comes first in its sector with its CLSID 80
    // bytes in. With shift 9 and directory sector 0 that gives 1 * 512 + 80 = 592.
    uint32_t shift = img[30] | img[31] << 8;
    uint32_t dir = img[48] | img[49] << 8 | img[50] << 16 | uint32_t(img[51]) << 24;
    return (uint64_t(dir) + 1) * (1u << shift) + 80;
}

// The order matters: results are compared with this list index by index, and the test below takes
// index 3 for big70000. Each name is also that of a file under msi/src/ holding the expected
// bytes.
const char* const kStreams[] = {"a4095", "a4096", "zero.bin", "big70000", "one.bin"};

TEST_F(ModuleTest, MsiFixturesListAndExtract) {
    std::string path = fixture("msi/streams.msi");
    EXPECT_EQ(detect_path(path), ARCTYPE_MSI);
    int err = -1;
    arc_handle_t* h = open_path(path, 0, &err);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    // This has to stop the test on a mismatch, because the loop below indexes kStreams by the
    // number of members found.
    ASSERT_EQ(got.size(), std::size(kStreams));  // no tables, no summary information
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& x = got[i];
        EXPECT_EQ(x.member.name, kStreams[i]);
        EXPECT_EQ(x.member.kind, ARCKIND_FILE);
        // The whole value is compared, so no other flag may be set. The Inno tests expect the same
        // bit on members whose chunk is stored as is.
        EXPECT_EQ(x.member.flags, 4u);
        EXPECT_EQ(x.rc, 0) << x.member.name;
        auto want = fixture_bytes("msi/src/" + x.member.name);
        EXPECT_EQ(x.member.size, want.size());
        EXPECT_EQ(x.bytes, want) << x.member.name;
    }

    // A package carrying a cabinet hands the cabinet out as it is.
    std::string cab = fixture("msi/cab.msi");
    h = open_path(cab, 0, &err);
    ASSERT_NE(h, nullptr);
    auto cabs = extract_all(h, &end);
    ASSERT_EQ(cabs.size(), 1u);
    EXPECT_EQ(cabs[0].member.name, "files.cab");
    ASSERT_GE(cabs[0].bytes.size(), 4u);
    EXPECT_EQ(std::string(cabs[0].bytes.begin(), cabs[0].bytes.begin() + 4), "MSCF");
    // With msiinfo installed, its output for the same streams is a second witness beside the
    // fixtures' source files.
    if (run_tool("command -v msiinfo >/dev/null")) {
        EXPECT_EQ(cabs[0].bytes, tool_output("msiinfo extract '" + cab + "' files.cab"));
        EXPECT_EQ(got[3].bytes, tool_output("msiinfo extract '" + path + "' big70000"));
    }
}

TEST_F(ModuleTest, MsiPatchesAndTransformsAreDetectedOtherCompoundFilesRefused) {
    auto img = fixture_bytes("msi/streams.msi");
    // The first CLSID field is stored little-endian, so bytes 84 10 0C and the fixture's own 00
    // after them read as 000C1084. Overwriting three bytes is enough to turn the package into the
    // other kinds.
    const uint64_t at = root_clsid_at(img);
    struct Case {
        const char* what;
        uint8_t first;  // first byte of the CLSID; the rest is ...-0000-0000-C000-000000000046
        uint8_t second, third;
        // 0 means that no archive type is recognised.
        int type;
    };
    const Case cases[] = {
        {"package", 0x84, 0x10, 0x0C, ARCTYPE_MSI},
        {"patch", 0x86, 0x10, 0x0C, ARCTYPE_MSI},
        {"transform", 0x82, 0x10, 0x0C, ARCTYPE_MSI},
        {"Word document {00020906-...}", 0x06, 0x09, 0x02, 0},
    };
    for (const auto& c : cases) {
        auto b = img;
        b[at] = c.first;
        b[at + 1] = c.second;
        b[at + 2] = c.third;
        EXPECT_EQ(detect_bytes(b, "x.bin"), c.type) << c.what;
        // The content detector declares the other compound files known non-archives.
        DirectHost dh;
        arc_type_filter_t all;
        // With every bit of the filter set no type is masked out, so a refusal below comes from
        // the content and not from the filter.
        for (uint32_t& word : all.w) word = 0xFFFFFFFFu;
        int status = 0;
        EXPECT_EQ(arc_detect_content(dh.input(b), &all, &status, dh.ctx()), c.type) << c.what;
        EXPECT_EQ(status, c.type ? 0 : ARCERR_UNSUPPORTED_TYPE) << c.what;
    }
}

TEST_F(ModuleTest, MsiDamagedFilesEndWithTheirCodes) {
    CfbWriter w;
    // 5000 bytes are above the 4096-byte limit of the mini-stream, so the stream lies in ordinary
    // 512-byte sectors: nine full ones and 392 bytes in a tenth. The cases below can therefore
    // damage its chain in the FAT itself.
    int32_t a = w.add(CfbEntry::stream("a", ulmtest::noise_bytes(5000, 1)));
    w.chain_under_root({a});
    // Each block below damages its own copy of this image, so the faults do not add up. The
    // positions asked of w afterwards (dir_start, entry_offset, start) are those of this build.
    auto img = w.build();
    {
        SCOPED_TRACE("a directory chain that loops ends the listing with 11");
        auto b = img;
        uint32_t d = w.dir_start;
        // One zeroed sector is added for the directory chain to run into.
        b.insert(b.end(), 512, 0);
        // The last sector's number is the count of 512-byte blocks less two: one for the header,
        // one because sectors count from 0. If the file is now 21 blocks long, the new sector is
        // 19 and begins at (19 + 1) * 512, where the old file ended.
        uint32_t d2 = static_cast<uint32_t>(b.size() / 512 - 2);
        // The FAT is taken to be the sector right after the header, with four bytes for each
        // sector. The two writes link d to d2 and d2 back to d, so the chain never reaches an end
        // mark.
        CfbWriter::put32(&b[512 + 4 * d], d2);
        CfbWriter::put32(&b[512 + 4 * d2], d);
        int err = -1;
        arc_handle_t* h = open_bytes(b, ARCTYPE_MSI, &err);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_BAD_DATA);
    }
    {
        SCOPED_TRACE("no compound file at all");
        auto b = img;
        // The first byte of the compound file signature is spoiled. As the type is named on
        // opening, a handle still comes back and the failure shows only as the listing's end code.
        b[0] = 'X';
        arc_handle_t* h = open_bytes(b, ARCTYPE_MSI);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_UNKNOWN_FORMAT);
    }
    {
        SCOPED_TRACE("a size beyond the file is listed as 0 and refused");
        auto b = img;
        // Offset 120 of a 128-byte directory entry holds the low half of the stream's size.
        // 0x7000000 is about 117 million bytes, far more than the image holds.
        CfbWriter::put32(&b[w.entry_offset(a) + 120], 0x7000000u);
        arc_handle_t* h = open_bytes(b, ARCTYPE_MSI);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].member.size, 0u);
        EXPECT_EQ(all[0].rc, ARCERR_BAD_HEADER);
    }
    {
        SCOPED_TRACE("a broken chain keeps the bytes read and answers 19");
        auto b = img;
        uint32_t start = w.entries[a].start;
        // 0xFFFFFFFE is the end-of-chain mark. Placed on the stream's first sector, it leaves 512
        // of the 5000 bytes within reach.
        CfbWriter::put32(&b[512 + 4 * start], 0xFFFFFFFEu);
        arc_handle_t* h = open_bytes(b, ARCTYPE_MSI);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
        auto full = ulmtest::noise_bytes(5000, 1);
        std::vector<uint8_t> want(full.begin(), full.begin() + 512);
        EXPECT_EQ(all[0].bytes, want);
    }
}

// Through the module, a write the host refuses answers 4 for that member
// alone; the next member is written whole.
TEST_F(ModuleTest, MsiAFailedWriteIsToldForItsMember) {
    arc_handle_t* h = open_path(fixture("msi/streams.msi"));
    ASSERT_NE(h, nullptr);
    // The fault is set by the host's running count of writes, so + 1 picks the next one, which
    // falls in the first member.
    host().faults().fail_write_at = host().writes() + 1;
    int end = -1;
    const auto all = extract_all(h, &end);
    host().faults().fail_write_at = 0;
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), std::size(kStreams));
    EXPECT_EQ(all[0].member.name, "a4095");
    EXPECT_EQ(all[0].rc, ARCERR_WRITE);
    EXPECT_EQ(all[1].rc, 0);
    EXPECT_EQ(all[1].bytes, fixture_bytes("msi/src/a4096"));
}

TEST_F(ModuleTest, MsiMemberFilter) {
    CfbWriter w;
    struct Case {
        std::vector<uint16_t> units;
        const char* listed;  // null: not a member
    };
    // Package names pack two characters into one unit as 0x3800 + first + (second << 6), or one as
    // 0x4800 + character, counting 0-9, A-Z, a-z, '.' and '_' from 0. In the last case 36 is 'a',
    // 37 is 'b' and 62 is '.', which gives "ab.". A leading 0x4840 marks a table.
    const Case cases[] = {
        {{'p', 'l', 'a', 'i', 'n'}, "plain"},
        {{0x4840, 0x3800 + 10 + (11 << 6)}, nullptr},            // a table
        {{5, 'S', 'u', 'm'}, nullptr},                             // a property set
        {{1, 'C', 'o', 'm', 'p'}, nullptr},
        {{'a', 0x013A, 'b'}, nullptr},                             // ':' as a low byte
        {{'a', '/', 'b'}, ""},                                     // a bad name lists empty, and is told (8)
        {{0x3800 + 36 + (37 << 6), 0x4800 + 62}, "ab."},
    };
    std::vector<int32_t> dids;
    for (size_t i = 0; i < std::size(cases); ++i) {
        CfbEntry e = CfbEntry::stream("x", ulmtest::noise_bytes(10 + i, static_cast<uint32_t>(i)));
        // The units replace the placeholder name, so that values which are not plain characters
        // reach the directory entry unchanged.
        e.units = cases[i].units;
        dids.push_back(w.add(e));
    }
    w.chain_under_root(dids);
    arc_handle_t* h = open_bytes(w.build(), 0);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    std::vector<std::string> want;
    // The pointer is tested, not the text, so the empty name counts as listed: the expected names
    // are "plain", "" and "ab.", in the order they were added.
    for (const auto& c : cases)
        if (c.listed) want.push_back(c.listed);
    ASSERT_EQ(all.size(), want.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].member.name, want[i]);
        // A name no writer makes is a damaged entry: its bytes come out, and
        // the damage is told.
        EXPECT_EQ(all[i].rc, want[i].empty() ? ARCERR_BAD_HEADER : ARCERR_OK) << want[i];
        EXPECT_EQ(all[i].member.size, all[i].bytes.size());
    }
}

// Only the root storage's streams are members: a stream inside a storage
// (an embedded transform, say) is not.
TEST_F(ModuleTest, MsiListsTheRootStreamsOnly) {
    CfbWriter w;
    const int32_t inner = w.add(CfbEntry::stream("inner", ulmtest::noise_bytes(20, 1)));
    const int32_t top = w.add(CfbEntry::stream("top", ulmtest::noise_bytes(30, 2)));
    // inner hangs below the storage and is left out of the root's chain, so a reader that walked
    // every directory entry instead of the root's children would list it too.
    const int32_t sub = w.add(CfbEntry::storage("sub", inner));
    w.chain_under_root({top, sub});
    arc_handle_t* h = open_bytes(w.build(), 0);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "top");
    EXPECT_EQ(all[0].bytes, ulmtest::noise_bytes(30, 2));
}

TEST_F(ModuleTest, MsiCliListsTheStreams) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    auto out = tool_output("'" + cli_path() + "' list '" + fixture("msi/streams.msi") + "'");
    std::string text(out.begin(), out.end());
    for (const char* name : kStreams) EXPECT_NE(text.find(name), std::string::npos) << name;
    // _Tables is one of the package's own tables, which must not show up among the streams.
    EXPECT_EQ(text.find("_Tables"), std::string::npos);
}

// Calls the msi_ functions directly on in-memory host files, without the module in between.
// Whatever file() and out() open is recorded in files and closed in TearDown, before the base
// class's own.
class Msi : public DirectTest {
protected:
    void TearDown() override {
        for (auto* f : files) host_.close(f);
        DirectTest::TearDown();
    }
    host_file_t* file(const std::vector<uint8_t>& b) {
        auto* f = host_.open_memory(b);
        files.push_back(f);
        return f;
    }
    host_file_t* out() {
        auto* f = host_.open_memory_out();
        files.push_back(f);
        return f;
    }
    std::vector<ulmhost::HostFile*> files;
};

// The test reads at the offset it is given; where the file stands is the
// scanner's to keep.
TEST_F(Msi, DetectChecksSize) {
    auto img = fixture_bytes("msi/streams.msi");
    host_file_t* f = file(img);
    host_fseek(f, 77, 0, &ctx_);
    // The size passed in is what is judged: the file behind f is whole, yet 1023 is refused here
    // and 2 GiB further down.
    EXPECT_EQ(msi_detect(f, 0, 1023, true, &ctx_), FileProbeAnswer::No);
    EXPECT_EQ(msi_detect(f, 0, img.size(), true, &ctx_), FileProbeAnswer::Yes);
    EXPECT_EQ(msi_detect(f, 0, img.size(), false, &ctx_), FileProbeAnswer::No);  // a size the host could not tell
    const uint64_t far = uint64_t{1} << 62;
    EXPECT_EQ(msi_detect(f, far, far + 5000, true, &ctx_), FileProbeAnswer::No);  // no file there
    EXPECT_EQ(msi_detect(f, 0, 0x80000000ll, true, &ctx_), FileProbeAnswer::No);
    std::vector<uint8_t> small(img.begin(), img.begin() + 1023);
    EXPECT_EQ(msi_detect(file(small), 0, 1023, true, &ctx_), FileProbeAnswer::No);
    // A root entry that lies past the file's end names no package.
    std::vector<uint8_t> far_root = img;
    // This is the low byte of the sector number. With 512-byte sectors the root entry would begin
    // at (240 + 1) * 512 = 123392 or later.
    far_root[48] = 0xF0;  // the first directory sector
    EXPECT_EQ(msi_detect(file(far_root), 0, far_root.size(), true, &ctx_), FileProbeAnswer::No);
}

TEST_F(Msi, EarlierEntriesAreReachedThroughASecondState) {
    auto img = fixture_bytes("msi/streams.msi");
    host_file_t* f = file(img);
    int status = -1;
    msi_state_t* s = msi_open(f, img.size(), true, &status, &ctx_);
    ASSERT_NE(s, nullptr);
    msi_entry_info_t* e = nullptr;
    ASSERT_EQ(msi_first_entry(s, &e), ARCERR_OK);
    ASSERT_NE(e, nullptr);
    // Copied by value, because e moves on with each msi_next_entry and is null once the walk is
    // over.
    msi_entry_info_t first = *e;
    ASSERT_EQ(std::string(first.name), "a4095");
    while (e) ASSERT_EQ(msi_next_entry(s, &e), ARCERR_OK);
    host_file_t* o = out();
    EXPECT_EQ(msi_extract_entry(s, &first, f, o, &ctx_), ARCERR_OK);
    EXPECT_EQ(DirectHost::written(o), fixture_bytes("msi/src/a4095"));
    msi_entry_info_t bogus = first;
    // The name is still right and the number matches no entry, so the refusal shows that entries
    // are looked up by number.
    bogus.number = 9999;
    EXPECT_EQ(msi_extract_entry(s, &bogus, f, out(), &ctx_), ARCERR_BAD_HANDLE);
    msi_close(&s, &ctx_);
    EXPECT_EQ(s, nullptr);
}

// What the first entry tells of itself: its kind, size and name.
TEST_F(Msi, FirstEntryTellsItsKindSizeAndName) {
    auto img = fixture_bytes("msi/streams.msi");
    int status = -1;
    msi_state_t* s = msi_open(file(img), img.size(), true, &status, &ctx_);
    ASSERT_NE(s, nullptr);
    msi_entry_info_t* e = nullptr;
    ASSERT_EQ(msi_first_entry(s, &e), ARCERR_OK);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, uint32_t(MSI_KIND_STREAM));
    EXPECT_EQ(e->size, fixture_bytes("msi/src/a4095").size());
    EXPECT_STREQ(e->name, "a4095");
    msi_close(&s, &ctx_);
}

TEST_F(Msi, CopyWritesInChunksAndStopsAtAFailedWrite) {
    auto img = fixture_bytes("msi/streams.msi");
    host_file_t* f = file(img);
    int status = -1;
    msi_state_t* s = msi_open(f, img.size(), true, &status, &ctx_);
    ASSERT_NE(s, nullptr);
    msi_entry_info_t* e = nullptr;
    ASSERT_EQ(msi_first_entry(s, &e), ARCERR_OK);
    while (e && std::string(e->name) != "big70000") ASSERT_EQ(msi_next_entry(s, &e), ARCERR_OK);
    ASSERT_NE(e, nullptr);
    host_file_t* o = out();
    // The host counts writes over its whole life, so only the difference tells what this copy did.
    uint64_t before = host_.writes_;
    EXPECT_EQ(msi_copy_stream(s, e, o, &ctx_), ARCERR_OK);
    EXPECT_EQ(host_.writes_ - before, 3u);  // 32768, 32768 and 4464 bytes
    EXPECT_EQ(DirectHost::written(o).size(), 70000u);

    host_file_t* o2 = out();
    // The second write from here fails, so the first chunk of 32768 bytes is already out. The same
    // entry is copied again from the same state, without reopening it.
    host_.faults().fail_write_at = host_.writes_ + 2;
    EXPECT_EQ(msi_copy_stream(s, e, o2, &ctx_), ARCERR_WRITE);
    host_.faults().fail_write_at = 0;
    EXPECT_EQ(DirectHost::written(o2).size(), 32768u);  // stopped at the failure
    msi_close(&s, &ctx_);
}

}  // namespace
}  // namespace ulmtest
