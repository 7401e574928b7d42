/*
 * Builds small cabinets in memory, reads them back through CabHarness, and compares bytes and
 * result codes with the data they were built from. The usual path is a folder builder that makes
 * blocks, a table of files placed over the folder's data, build_cab to join the two, then list and
 * extract. Damage is done either to the folder description before build_cab or to the finished
 * bytes after it. A harness keeps its decoding state from one extraction to the next, so the order
 * of the extract calls inside a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cab_builder.h"
#include "cab_harness.h"
#include "codecs/quantum_encoder.h"
#include "core/progress.h"
#include "support/module_env.h"
#include "support/pe_builder.h"

namespace {

using cabtest::BFile;
using cabtest::BFolder;
using cabtest::build_cab;
using cabtest::CabHarness;
using cabtest::files_over;
using cabtest::pattern;

// Does no bounds check: at + n must not exceed v.size(), or the iterators run past the end.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

// Writes a built cabinet where the peer can read it.
std::string to_temp(const std::vector<uint8_t>& bytes, const char* name) {
    std::string path = ulmtest::temp_dir() + "/" + name;
    ulmtest::write_file(path, bytes);
    // Setting CAB_DUMP, even to an empty value, puts a second copy into /tmp under the same name.
    if (std::getenv("CAB_DUMP")) ulmtest::write_file(std::string("/tmp/") + name, bytes);
    return path;
}

TEST(CabReader, StoredAndLzxFoldersListAndExtract) {
    // The sizes use up each folder's data: 100 + 40,000 + 29,900 = 70,000 and 20,000 + 30,000 =
    // 50,000. Member 1 runs from 100 to 40,100 and so crosses the 32,768 bytes that a cabinet
    // block holds at most.
    auto a = pattern(70000, 1), b = pattern(50000, 2);
    auto files = files_over({100, 40000, 29900});          // folder 0: spans blocks
    auto more = files_over({20000, 30000}, 1);              // folder 1: LZX
    files.insert(files.end(), more.begin(), more.end());
    // The LZX files were appended behind the three stored ones, so they have indexes 3 and 4 here
    // and in the listing.
    files[3].name = "dir\\sub\\f3";
    files[4].name = "f4";
    auto cab = build_cab({cabtest::stored_folder(a), cabtest::lzx_raw_folder(b)}, files);
    CabHarness h(cab);
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_STREQ(listed[3].member.name, "dir\\sub\\f3");
    EXPECT_EQ(listed[2].member.size, 29900u);
    EXPECT_EQ(listed[0].member.flags, uint32_t(ARCFLAG_CACHE));
    EXPECT_EQ(listed[0].member.kind, uint64_t(ARCKIND_FILE));
    std::vector<uint8_t> got;
    ASSERT_EQ(h.extract(listed[1], &got), 0);
    EXPECT_EQ(got, slice(a, 100, 40000));
    // Member 4 comes before member 3, so the decoder has to pass over the first 20,000 bytes of
    // folder 1 to reach it.
    ASSERT_EQ(h.extract(listed[4], &got), 0);
    EXPECT_EQ(got, slice(b, 20000, 30000));
    ASSERT_EQ(h.extract(listed[3], &got), 0);  // behind: served from the copy window
    EXPECT_EQ(got, slice(b, 0, 20000));
    // Returns to folder 0 after work in folder 1; the member starts at 100 + 40,000 = 40,100.
    ASSERT_EQ(h.extract(listed[2], &got), 0);
    EXPECT_EQ(got, slice(a, 40100, 29900));

    // The peer reads the built cabinet the same way.
    bool ok = false;
    // Runs before the check for the peer; without one, neither ok nor the map is looked at.
    auto peer = cabtest::peer_extract(to_temp(cab, "built.cab"), &ok);
    if (cabtest::peer_available()) {
        EXPECT_TRUE(ok);
        // The peer's names have forward slashes where the listing keeps the cabinet's backslashes.
        EXPECT_EQ(peer["dir/sub/f3"], slice(b, 0, 20000));
        EXPECT_EQ(peer["f4"], slice(b, 20000, 30000));
    }
}

TEST(CabReader, ReverseOrderBeyondTheCopyWindowDecodesAgain) {
    // 3 MiB in one LZX folder: the first member has left the 2 MiB copy
    // window when the last one is done, so it is decoded again.
    auto data = pattern(3u << 20, 7);
    auto files = files_over({1u << 20, 1u << 20, 1u << 20});
    CabHarness h(build_cab({cabtest::lzx_raw_folder(data)}, files));
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 3u);
    std::vector<uint8_t> got;
    // Shifting i by 20 gives the member's start in the folder: 2 MiB, then 1 MiB, then 0.
    for (int i = 2; i >= 0; --i) {
        ASSERT_EQ(h.extract(listed[i], &got), 0) << i;
        EXPECT_EQ(got, slice(data, size_t(i) << 20, 1u << 20)) << i;
    }
}

TEST(CabReader, BytesOfAFailedBlockAreNotServedToAMemberBehind) {
    // The third data block claims 40,000 bytes where the LZX stream holds
    // 32,768: its decode fails after putting them in the decoder's window.
    // A member reaching into that block from behind the decoding point must
    // fail as the block does; one before it is still served.
    auto data = pattern(3 * 32768, 9), tail = pattern(500, 10);
    BFolder lzx = cabtest::lzx_raw_folder(data);
    ASSERT_EQ(lzx.blocks.size(), 3u);
    // Blocks 0 and 1 give the bytes below 65,536 and stay sound; the failure begins at that
    // offset.
    lzx.blocks[2].size = 40000;
    // The numbers are size, offset in the folder and folder index. Measured against the failing
    // block at 65,536, "head" ends before it at 62,000, "last" starts exactly on it, "across" runs
    // from 61,000 to 71,000, and "first" ends at 30,000.
    std::vector<BFile> files = {{"head", 62000, 0, 0}, {"last", 32768, 65536, 0}, {"across", 10000, 61000, 0},
                                {"first", 30000, 0, 0}, {"stored", 500, 0, 1}};
    CabHarness h(build_cab({lzx, cabtest::stored_folder(tail)}, files));
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 5u);
    std::vector<uint8_t> got;
    // The order carries the test: "head" moves the decoding point to 62,000, "last" makes the
    // third block fail, and after that "across" and "first" ask for bytes behind that point.
    ASSERT_EQ(h.extract(listed[0], &got), 0);
    EXPECT_EQ(got, slice(data, 0, 62000));
    EXPECT_EQ(h.extract(listed[1], &got), ARCERR_BAD_DATA);
    EXPECT_EQ(h.extract(listed[2], &got), ARCERR_BAD_DATA);  // starts behind the bytes handed out
    ASSERT_EQ(h.extract(listed[3], &got), 0);
    EXPECT_EQ(got, slice(data, 0, 30000));
    // The stored folder has its own data, so the failure in the LZX folder must not reach it.
    ASSERT_EQ(h.extract(listed[4], &got), 0);
    EXPECT_EQ(got, tail);
}

TEST(CabReader, FolderIndexesAndEmptyMembers) {
    auto a = pattern(300, 3);
    // The cabinet has one folder, so index 0 names it, 1 equals the count and 2 lies above it.
    // 0xFFFD, 0xFFFE and 0xFFFF are the cabinet format's marks for a file continued from the
    // previous cabinet, into the next one, or both.
    std::vector<BFile> files = {
        {"ok", 100, 0, 0},  {"empty", 0, 0, 0},  {"at-count", 10, 0, 1},
        {"beyond", 10, 0, 2}, {"prev", 10, 0, 0xFFFD}, {"next", 10, 0, 0xFFFE}, {"both", 10, 0, 0xFFFF},
    };
    CabHarness h(build_cab({cabtest::stored_folder(a)}, files));
    auto listed = h.list();
    std::vector<std::string> names;
    std::vector<int> statuses;
    for (auto& l : listed) {
        names.push_back(l.member.name);
        statuses.push_back(l.status);
    }
    // An index that names no folder (equal to the count or above it) is
    // listed and told; continued files name folders of other cabinets.
    EXPECT_EQ(names, (std::vector<std::string>{"ok", "empty", "at-count", "beyond", "prev", "next", "both"}));
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, ARCERR_BAD_HEADER, ARCERR_BAD_HEADER, 0, 0, 0}));
    // Starts with one byte in it, so the check for emptiness shows that extracting an empty member
    // clears the output and does not merely leave it alone.
    std::vector<uint8_t> got = {1};
    EXPECT_EQ(h.extract(listed[1], &got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(h.extract(listed[2], &got), ARCERR_BAD_HEADER);
    EXPECT_EQ(h.extract(listed[3], &got), ARCERR_BAD_HEADER);
    // These three were listed with status 0; the refusal comes at extraction.
    for (int i = 4; i < 7; ++i) EXPECT_EQ(h.extract(listed[i], &got), ARCERR_MULTI_VOLUME);
    // None of them failed the folder the others stand in.
    EXPECT_EQ(h.extract(listed[0], &got), 0);
    EXPECT_EQ(got, slice(a, 0, 100));
}

TEST(CabReader, ZeroFolderCountReadsOneFolder) {
    auto a = pattern(500, 4);
    cabtest::BOptions opt;
    // Changes the count in the header alone. The folder's record and data are still there, which
    // is why the second member can be extracted below.
    opt.folder_count = 0;
    CabHarness h(build_cab({cabtest::stored_folder(a)}, files_over({200, 300}), opt));
    // Read as one folder, and told: the count disagrees with the records.
    int end = -1;
    // The listing gives its members and its final code separately: both files arrive although the
    // end is an error.
    auto listed = h.list(&end);
    EXPECT_EQ(end, ARCERR_MALFORMED_HEADER);
    ASSERT_EQ(listed.size(), 2u);
    std::vector<uint8_t> got;
    ASSERT_EQ(h.extract(listed[1], &got), 0);
    EXPECT_EQ(got, slice(a, 200, 300));
}

TEST(CabReader, LongNamesKeepTheWalkInStep) {
    auto a = pattern(64, 5);
    // The name is longer than the 1,023 characters a listed name keeps. The rest of it must still
    // be passed over, or the next file record would be read out of the middle of the x's.
    std::vector<BFile> files = {{std::string(3000, 'x'), 32, 0, 0}, {"second", 32, 32, 0}};
    CabHarness h(build_cab({cabtest::stored_folder(a)}, files));
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(std::string(listed[0].member.name), std::string(1023, 'x'));
    EXPECT_STREQ(listed[1].member.name, "second");
    std::vector<uint8_t> got;
    ASSERT_EQ(h.extract(listed[1], &got), 0);
    EXPECT_EQ(got, slice(a, 32, 32));
}

TEST(CabReader, NamesAreConfined) {
    auto a = pattern(16, 6);
    // Parent steps, a drive prefix and a leading backslash are taken off, and the rest of the path
    // is kept.
    std::vector<BFile> files = {{"..\\..\\boot.ini", 8, 0, 0}, {"C:\\x\\y", 8, 8, 0}, {"\\abs\\z", 0, 0, 0}};
    CabHarness h(build_cab({cabtest::stored_folder(a)}, files));
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_STREQ(listed[0].member.name, "boot.ini");
    EXPECT_STREQ(listed[1].member.name, "x\\y");
    EXPECT_STREQ(listed[2].member.name, "abs\\z");
}

TEST(CabReader, MembersPastTheLastBlockKeepWhatDecoded) {
    auto a = pattern(40000, 8);
    // Files claim 60,000 bytes; the folders hold 40,000.
    auto stored = build_cab({cabtest::stored_folder(a)}, files_over({10000, 50000}));
    {
        // The second member claims bytes 10,000 to 60,000 and the data ends at 40,000, so 30,000
        // bytes come out before the error.
        CabHarness h(stored);
        auto listed = h.list();
        std::vector<uint8_t> got;
        EXPECT_EQ(h.extract(listed[1], &got), ARCERR_UNEXPECTED_EOF);
        EXPECT_EQ(got, slice(a, 10000, 30000));
    }
    // The same sizes through the LZX decoder, where the data lies in one full block and one of
    // 7,232 bytes; bytes and code must match the stored case.
    auto lzx = build_cab({cabtest::lzx_raw_folder(a)}, files_over({10000, 50000}));
    {
        CabHarness h(lzx);
        auto listed = h.list();
        std::vector<uint8_t> got;
        EXPECT_EQ(h.extract(listed[1], &got), ARCERR_UNEXPECTED_EOF);
        EXPECT_EQ(got, slice(a, 10000, 30000));
    }
    // A folder that declares fewer blocks than it has.
    BFolder few = cabtest::lzx_raw_folder(a);
    // The second block is still in the cabinet, but the declared count rules: output ends after
    // the 32,768 bytes of the first.
    few.block_count = 1;
    CabHarness h(build_cab({few}, files_over({40000})));
    auto listed = h.list();
    std::vector<uint8_t> got;
    EXPECT_EQ(h.extract(listed[0], &got), ARCERR_UNEXPECTED_EOF);
    EXPECT_EQ(got, slice(a, 0, 32768));
}

TEST(CabReader, DamagedCodecDataKeepsEarlierBlocks) {
    auto a = pattern(70000, 9);
    BFolder f = cabtest::lzx_raw_folder(a);
    // The folder has blocks of 32,768, 32,768 and 4,464 bytes. Damage in the middle one leaves
    // exactly the first to be kept.
    f.blocks[1].stored.resize(100);  // raw bytes run out: bad data
    CabHarness h(build_cab({f}, files_over({70000})));
    auto listed = h.list();
    std::vector<uint8_t> got;
    EXPECT_EQ(h.extract(listed[0], &got), ARCERR_BAD_DATA);
    EXPECT_EQ(got, slice(a, 0, 32768));
    // The folder failed and is the last one: later members answer 31.
    EXPECT_EQ(h.extract(listed[0], &got), ARCERR_TOTAL_LOSS);
}

TEST(CabReader, AFailedFolderDoesNotCondemnTheLastOne) {
    auto a = pattern(40000, 10), b = pattern(40000, 11);
    BFolder bad = cabtest::lzx_raw_folder(a);
    // Hits the second block of folder 0; folder 1 stays sound.
    bad.blocks[1].stored.resize(10);
    auto files = files_over({40000}, 0);
    auto more = files_over({20000, 20000}, 1);
    files.insert(files.end(), more.begin(), more.end());
    CabHarness h(build_cab({bad, cabtest::lzx_raw_folder(b)}, files));
    auto listed = h.list();
    std::vector<uint8_t> got;
    EXPECT_EQ(h.extract(listed[0], &got), ARCERR_BAD_DATA);
    // Here the failed folder is followed by another, so the members behind it must decode normally
    // and must not answer ARCERR_TOTAL_LOSS.
    ASSERT_EQ(h.extract(listed[1], &got), 0);
    ASSERT_EQ(h.extract(listed[2], &got), 0);
    EXPECT_EQ(got, slice(b, 20000, 20000));
}

TEST(CabReader, MszipBlocksShareTheirHistory) {
    // Text that repeats at distances across block boundaries.
    std::vector<uint8_t> a;
    // The text repeats every 5,000 bytes, so matches near the start of a block reach back into the
    // one before. They decode correctly only if the history is carried from block to block.
    auto chunk = pattern(5000, 20);
    while (a.size() < 150000) a.insert(a.end(), chunk.begin(), chunk.end());
    a.resize(150000);
    CabHarness h(build_cab({cabtest::mszip_folder(a)}, files_over({50000, 100000})));
    auto listed = h.list();
    std::vector<uint8_t> got;
    // The second member is taken first, which passes over 50,000 bytes; the first one then needs
    // output from before the decoding point.
    ASSERT_EQ(h.extract(listed[1], &got), 0);
    EXPECT_EQ(got, slice(a, 50000, 100000));
    ASSERT_EQ(h.extract(listed[0], &got), 0);
    EXPECT_EQ(got, slice(a, 0, 50000));
}

TEST(CabReader, MszipDamageKeepsEarlierBlocks) {
    auto a = pattern(100000, 21);
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>& stored);
        int rc;
    };
    // An MSZIP block is the letters CK followed by a deflate stream, so b[2] holds the first
    // deflate header. 0x07 is binary 111: the final-block bit set and block type 3, which deflate
    // reserves. The block cut in half answers with a different code from the other two.
    const Case cases[] = {
        {"no CK", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, ARCERR_BAD_DATA},
        {"block type 3", [](std::vector<uint8_t>& b) { b[2] = 0x07; }, ARCERR_BAD_DATA},
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, ARCERR_BAD_HEADER},
    };
    for (const Case& c : cases) {
        // The folder is built anew for each case, so the damages do not add up, and block 0 stays
        // sound in each of them.
        BFolder f = cabtest::mszip_folder(a);
        c.damage(f.blocks[1].stored);
        CabHarness h(build_cab({f}, files_over({100000})));
        auto listed = h.list();
        std::vector<uint8_t> got;
        EXPECT_EQ(h.extract(listed[0], &got), c.rc) << c.what;
        EXPECT_EQ(got, slice(a, 0, 32768)) << c.what;
    }
}

TEST(CabReader, StoredBlockLongerThanTheBufferIsCopiedBySize) {
    auto a = pattern(1000, 12);
    BFolder f = cabtest::stored_folder(a);
    // The stored bytes grow from 1,000 to 40,000 while the block's declared output size stays
    // 1,000. Copying by the stored count would hand over 39,000 zeros too many.
    f.blocks[0].stored.resize(40000, 0);  // stored count above 38,912
    CabHarness h(build_cab({f}, files_over({1000})));
    auto listed = h.list();
    std::vector<uint8_t> got;
    // The member gets its bytes complete, and the code still tells that the two counts disagree.
    EXPECT_EQ(h.extract(listed[0], &got), ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(got, a);
}

TEST(CabReader, OverlappingBlockListsAreCapped) {
    // 60,000 empty blocks, readable, and 2,000 folders that all claim them:
    // 120 million block records unless the lists are capped by what the
    // file can hold.
    BFolder blocks{0, std::vector<cabtest::BBlock>(60000, cabtest::BBlock{{}, 0})};
    std::vector<BFolder> folders(2000, BFolder{0, {}});
    folders[0] = blocks;
    auto cab = build_cab(folders, files_over({0}));
    // The folder records start at byte 36, eight bytes each: a 32-bit offset of the first data
    // block, a 16-bit block count and a 16-bit type, low byte first. The cast keeps the top byte
    // from being shifted into the sign bit of an int.
    uint32_t first = cab[36] | cab[37] << 8 | cab[38] << 16 | uint32_t(cab[39]) << 24;
    for (size_t i = 0; i < folders.size(); ++i) {
        // Points each folder at the blocks of folder 0.
        for (int k = 0; k < 4; ++k) cab[36 + 8 * i + k] = static_cast<uint8_t>(first >> (8 * k));
        // 60,000 is 0xEA60, so 0x60 is written first and 0xEA after it. The two type bytes behind
        // the count are left as they were.
        cab[36 + 8 * i + 4] = 60000 & 0xFF;
        cab[36 + 8 * i + 5] = 60000 >> 8;
    }
    CabHarness h(cab);
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 1u);
    std::vector<uint8_t> got;
    EXPECT_EQ(h.extract(listed[0], &got), ARCERR_BAD_HEADER);
    // Even at one byte for each record, 120 million of them would go far beyond these 8 MiB.
    EXPECT_LT(h.dh().host().peak_bytes(), 8u << 20);
    EXPECT_EQ(h.extract(listed[0], &got), ARCERR_TOTAL_LOSS);
}

TEST(CabReader, BadHeaders) {
    auto a = pattern(100, 14);
    auto good = build_cab({cabtest::stored_folder(a)}, files_over({100}));
    auto no_files = good;
    // Bytes 28 and 29 are the header's count of files.
    no_files[28] = no_files[29] = 0;
    EXPECT_TRUE(CabHarness(no_files).list().empty());
    auto low_offset = good;
    // Bytes 16 to 19 hold the offset of the first file record. 36 is where the folder record
    // starts; with that record's 8 bytes in between, the files cannot start before 44.
    low_offset[16] = 36, low_offset[17] = 0;
    EXPECT_TRUE(CabHarness(low_offset).list().empty());
    // 30 bytes are fewer than the 36 of the fixed header.
    EXPECT_TRUE(CabHarness(std::vector<uint8_t>(good.begin(), good.begin() + 30)).list().empty());
    std::vector<uint8_t> junk(200, 'x');
    EXPECT_TRUE(CabHarness(junk).list().empty());

    // The unchanged cabinet lists its file, so the empty listings above come from the edits.
    CabHarness h(good);
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 1u);
}

TEST(CabReader, SizeLimitAndAbortStopTheMember) {
    auto a = pattern(100000, 15);
    CabHarness h(build_cab({cabtest::lzx_raw_folder(a)}, files_over({100000})));
    auto listed = h.list();
    // Set after the listing, so it bears on the extraction alone; the member is twice as long as
    // the limit.
    h.handle()->ctx.progress.limit = 50000;
    std::vector<uint8_t> got;
    EXPECT_EQ(h.extract(listed[0], &got), ARCERR_SIZE_LIMIT);
    // Asks that the member was cut, not that exactly 50,000 bytes came out.
    EXPECT_LT(got.size(), 100000u);
}

TEST(CabReader, FindSignature) {
    ulmtest::DirectHost dh;
    std::vector<uint8_t> behind_length(64, 0);
    behind_length[0] = 12;  // u32 length, then "MSCF" at 16
    std::memcpy(behind_length.data() + 16, "MSCF", 4);
    uint64_t off = 0;
    // The result is 1 when a signature is found and 0 when not. The offset carries the starting
    // place in and the found place out, so it is set again before later searches.
    EXPECT_EQ(cab_find_signature(dh.input(behind_length), nullptr, &off, 0, dh.ctx()), 1);
    EXPECT_EQ(off, 16u);
    std::vector<uint8_t> scan(5000, 0);
    std::memcpy(scan.data() + 3000, "MSCF", 4);
    off = 0;
    // The argument before the context turns scanning on: the same bytes give 0 without it and 1
    // with it.
    EXPECT_EQ(cab_find_signature(dh.input(scan), nullptr, &off, 0, dh.ctx()), 0);
    EXPECT_EQ(cab_find_signature(dh.input(scan), nullptr, &off, 1, dh.ctx()), 1);
    EXPECT_EQ(off, 3000u);
    std::vector<uint8_t> far(5000, 0);
    // The signature would end at 4,098, two bytes past the 4,096 searched, although its first half
    // lies inside.
    std::memcpy(far.data() + 4094, "MSCF", 4);  // beyond the 4 KiB searched
    off = 0;
    EXPECT_EQ(cab_find_signature(dh.input(far), nullptr, &off, 1, dh.ctx()), 0);
    // A signature exactly at the starting offset is found without scanning, and the offset stays
    // as it was.
    off = 100;
    std::vector<uint8_t> at(200, 0);
    std::memcpy(at.data() + 100, "MSCF", 4);
    EXPECT_EQ(cab_find_signature(dh.input(at), nullptr, &off, 0, dh.ctx()), 1);
    EXPECT_EQ(off, 100u);
    // Two bytes are shorter than the signature, and the offset still stands at 100, behind the
    // end; the answer is a plain 0.
    EXPECT_EQ(cab_find_signature(dh.input({1, 2}), nullptr, &off, 1, dh.ctx()), 0);
}

TEST(CabReader, CabinetBehindAStub) {
    auto a = pattern(100, 16);
    auto cab = build_cab({cabtest::stored_folder(a)}, files_over({100}));
    // Eight bytes stand before the cabinet. The offsets stored inside it count from its own start,
    // so the reader must add those 8 to reach the data.
    std::vector<uint8_t> sfx(8 + cab.size(), 0);
    sfx[0] = 'M', sfx[1] = 'Z';
    std::copy(cab.begin(), cab.end(), sfx.begin() + 8);
    CabHarness h(sfx, ARCTYPE_CAB_SFX);
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 1u);
    std::vector<uint8_t> got;
    ASSERT_EQ(h.extract(listed[0], &got), 0);
    EXPECT_EQ(got, a);
}

TEST(CabReader, CabinetBehindALengthInAProgramOverlay) {
    auto a = pattern(3000, 18);
    auto cab = build_cab({cabtest::stored_folder(a)}, files_over({1000, 2000}));
    ulmtest::PeSpec spec;
    // The section's bytes in the file end at 0x400 + 0x200 = 0x600, where the overlay begins.
    spec.sections = {{".text", 0x1000, 0x200, 0x400, 0x200}};
    auto sfx = ulmtest::make_pe(spec);  // overlay at 0x600
    // Fixes the program's length at exactly 0x600, so the 16 bytes inserted next open the overlay
    // and the cabinet starts at 0x610.
    sfx.resize(0x600, 0);
    std::vector<uint8_t> length = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    sfx.insert(sfx.end(), length.begin(), length.end());
    sfx.insert(sfx.end(), cab.begin(), cab.end());
    CabHarness h(sfx, ARCTYPE_CAB_SFX);
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 2u);
    std::vector<uint8_t> got;
    ASSERT_EQ(h.extract(listed[1], &got), 0);
    EXPECT_EQ(got, slice(a, 1000, 2000));
}

// Quantum folders of two window sizes: each gets models of its own size.
TEST(CabReader, QuantumFoldersOfDifferentWindows) {
    std::vector<BFolder> folders;
    std::vector<std::vector<uint8_t>> datas;
    // The third folder returns to the first one's window size after a larger one.
    for (uint32_t bits : {10u, 16u, 10u}) {
        qtmtest::Encoder enc(bits);
        std::vector<uint8_t> data;
        // The high byte is the window exponent and the low byte the method: 10 bits give 0x0A02.
        BFolder f{uint16_t(bits << 8 | 2), {}};
        for (int b = 0; b < 2; ++b) {
            // One encoder runs through both blocks and data keeps growing, so a block's size is
            // what was added since the last one. Together they make the 40,000 bytes each member
            // claims.
            size_t before = data.size();
            qtmtest::make_stream(enc, data, 20000, 0x5EED + bits + b);
            f.blocks.push_back({enc.end_block(), uint16_t(data.size() - before)});
        }
        folders.push_back(f);
        datas.push_back(data);
    }
    std::vector<BFile> files;
    for (uint16_t i = 0; i < 3; ++i) files.push_back({"q" + std::to_string(i), 40000, 0, i});
    CabHarness h(build_cab(folders, files));
    auto listed = h.list();
    ASSERT_EQ(listed.size(), 3u);
    std::vector<uint8_t> got;
    // This order changes the window size both up and down, and comes back to folder 1 after
    // another folder was decoded.
    for (int i : {0, 1, 2, 1}) {
        ASSERT_EQ(h.extract(listed[i], &got), 0) << i;
        EXPECT_EQ(got, datas[i]) << i;
    }
}

TEST(CabReader, CompressionTypesOutsideTheirRanges) {
    struct Case {
        uint16_t type;
        int rc;
    };
    // The high byte is the exponent of the window size: 0x09 asks for 2^9, 0x0E for 2^14 and 0x16
    // for 2^22, each just outside its method's range.
    const Case cases[] = {
        {0x0902, ARCERR_UNSUPPORTED_VERSION},  // Quantum window below 2^10
        {0x1602, ARCERR_UNSUPPORTED_VERSION},  // above 2^21
        {0x0E03, ARCERR_BAD_DATA},             // LZX window below 2^15
        {0x1603, ARCERR_BAD_DATA},             // above 2^21
        {0x0004, ARCERR_UNSUPPORTED_VERSION},  // no such method
    };
    auto a = pattern(100, 19);
    for (const Case& c : cases) {
        BFolder f = cabtest::stored_folder(a);
        f.type = c.type;
        CabHarness h(build_cab({f}, files_over({100})));
        auto listed = h.list();
        std::vector<uint8_t> got;
        EXPECT_EQ(h.extract(listed[0], &got), c.rc) << std::hex << c.type;
    }
}

TEST(CabReader, AllocationFailuresLeaveNothingBehind) {
    auto a = pattern(50000, 17);
    auto cab = build_cab({cabtest::lzx_raw_folder(a)}, files_over({20000, 30000}));
    for (uint64_t n = 1; n < 40; ++n) {
        CabHarness h(cab);
        auto listed = h.list();
        ASSERT_EQ(listed.size(), 2u);
        // Counts from the allocations already made, so n = 1 fails the first one inside extract
        // and the listing is not disturbed. Once n is more than extract needs, nothing fails and
        // the bytes must be right.
        h.dh().host().faults().fail_alloc_at = h.dh().host().allocations() + n;
        std::vector<uint8_t> got;
        int rc = h.extract(listed[1], &got);
        EXPECT_TRUE(rc == 0 || rc == ARCERR_NO_MEMORY) << n << " " << rc;
        if (rc == 0) EXPECT_EQ(got, slice(a, 20000, 30000));
    }
}

}  // namespace
