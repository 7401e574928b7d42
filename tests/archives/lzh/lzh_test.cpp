/*
 * Checks the LZH reader from header parsing up to the command line tool. Archives are either
 * fixtures or built in memory: an Lh describes a member, lh_member turns it into header and data
 * bytes, and archive joins the members and adds the end mark. The module tests open those bytes,
 * run through the listing and extraction, and compare the end code, each member's own code and the
 * bytes. Other tests call lzh_read_ext_headers directly, drive ulm-cli, compare with unar, or
 * judge damaged copies. Tests that need ulm-cli, unar or cached samples skip or leave out that
 * part when these are absent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/lzh/lh1_encoder.h"
#include "codecs/lzh/msb_writer.h"
#include "abi.h"
#include "archives/lzh/lzh.h"
#include "core/formats.h"
#include "support/bytes.h"
#include "support/direct_host.h"
#include "support/hand_handle.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/pe_builder.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

// Describes one member for lh_member; the defaults give a valid, empty, stored level-0 member. The
// tests fill it with designated initialisers, which must follow declaration order, so moving a
// field breaks them.
struct Lh {
    std::string method = "-lh0-";
    std::string name = "f.txt";
    Bytes data;
    int64_t original = -1;  // -1: the data's size
    // -1 means the real size, including any extended header. A larger value makes the header
    // promise data the file does not hold, as the case with 100 for three bytes does.
    int64_t packed = -1;
    uint8_t level = 0;
    // Makes the stored header checksum one too high, leaving everything else intact.
    bool bad_checksum = false;
    int unix_mode = -1;     // level 1: an extended header with this mode
};

// Appends v low byte first, the byte order of the header's size fields: 100 becomes 64 00 00 00 in
// hex.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A level-0 or level-1 header and its data.
Bytes lh_member(const Lh& m) {
    // Only level 1 gets the longer layout; any other level value is written into a level-0 layout,
    // and unix_mode is then ignored.
    const bool ext = m.level == 1;
    Bytes ext_bytes;
    // The first two bytes are this extended header's own size, 5: type byte 0x50, two mode bytes
    // and the two-byte size of the next header. That last size is 0, which ends the chain.
    if (ext && m.unix_mode >= 0) ext_bytes = {5, 0, 0x50, uint8_t(m.unix_mode), uint8_t(m.unix_mode >> 8), 0, 0};
    Bytes h;
    const uint32_t n = static_cast<uint32_t>(m.name.size());
    // The size byte leaves out itself and the checksum byte. It counts 20 fixed bytes, the name
    // and two CRC bytes, so 22 + n; level 1 adds the system byte and a two-byte size, so 25 + n.
    // It has to fit one byte, so names may have at most 233 bytes, or 230 at level 1.
    h.push_back(static_cast<uint8_t>((ext ? 25 : 22) + n));
    h.push_back(0);
    h.insert(h.end(), m.method.begin(), m.method.end());
    // At level 1 the packed size also covers the extended headers. The leading size field belongs
    // to the base header and is left out: "target" with a mode gives 6 + 5 = 11.
    const uint32_t ext_len = ext_bytes.empty() ? 0 : static_cast<uint32_t>(ext_bytes.size() - 2);
    put32(h, static_cast<uint32_t>(m.packed >= 0 ? m.packed : int64_t(m.data.size()) + ext_len));
    put32(h, static_cast<uint32_t>(m.original >= 0 ? m.original : int64_t(m.data.size())));
    put32(h, 0);
    h.push_back(0x20);
    h.push_back(m.level);
    h.push_back(static_cast<uint8_t>(n));
    h.insert(h.end(), m.name.begin(), m.name.end());
    // The data's CRC field is written as zero, not computed, and members built this way are still
    // expected to extract with code 0.
    h.push_back(0);
    h.push_back(0);
    if (ext) {
        h.push_back('U');
        if (ext_bytes.empty()) {
            h.push_back(0);
            h.push_back(0);
        } else {
            // Writes the size that ext_bytes starts with, which is why only the rest of ext_bytes
            // is appended further down.
            h.push_back(5);
            h.push_back(0);
        }
    }
    // The checksum is the low byte of the sum of the base header from offset 2. It must be taken
    // before the extended header and the data are appended, since it does not cover them.
    uint32_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum += h[i];
    h[1] = static_cast<uint8_t>(sum + (m.bad_checksum ? 1 : 0));
    if (!ext_bytes.empty()) h.insert(h.end(), ext_bytes.begin() + 2, ext_bytes.end());
    h.insert(h.end(), m.data.begin(), m.data.end());
    return h;
}

// Joins the members in order. The end mark is a zero where the next header's size byte would be;
// without it the file simply stops after the last data byte.
Bytes archive(std::initializer_list<Lh> members, bool end_mark = true) {
    Bytes a;
    for (const Lh& m : members) a = concat(a, lh_member(m));
    if (end_mark) a.push_back(0);
    return a;
}

class Lzh : public ModuleTest {};

// A fixture and the member names expected from it, in archive order; a name ending in '/' is a
// folder.
struct FixtureCase {
    const char* file;
    std::vector<std::string> names;
};

TEST_F(Lzh, JlhaFixturesExtractByteForByte) {
    const std::vector<std::string> two = {"a.txt", "b.bin"};
    std::vector<FixtureCase> cases;
    for (const char* f : {"l0_lh5", "l0_lh6", "l0_lh7", "l1_lh5", "l1_lh6", "l1_lh7", "l2_lh5", "l2_lh6", "l2_lh7"})
        cases.push_back({f, two});
    cases.push_back({"stored", {"b.bin"}});
    cases.push_back({"folder", {"dir/", "dir/c.txt"}});
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        arc_handle_t* h = open_path(fixture(std::string("lzh/") + c.file + ".lzh"));
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), c.names.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].member.name, c.names[i]);
            EXPECT_EQ(all[i].member.status, 0);
            // A folder has no source file to compare with.
            if (all[i].member.kind == ARCKIND_DIR) continue;
            EXPECT_EQ(all[i].rc, 0) << c.names[i];
            EXPECT_EQ(all[i].bytes, fixture_bytes("lzh/src/" + c.names[i])) << c.names[i];
        }
        close(h);
    }
}

TEST_F(Lzh, SelfExtractorBehindAProgram) {
    PeSpec spec;
    Bytes exe = make_pe(spec);
    // Offset 36 lies among the reserved fields of the DOS header. The nine bytes end at 45, short
    // of the PE header offset stored at 60, so the program stays readable as a PE file.
    std::memcpy(exe.data() + 36, "LHA's SFX", 9);
    // Puts the archive at offset 40,000, inside the 64 KiB that are searched for the first header.
    exe.resize(40000, 0);
    Bytes sfx = concat(exe, fixture_bytes("lzh/l2_lh5.lzh"));
    int err = -1;
    uint32_t type = 0;
    EXPECT_EQ(detect_bytes(sfx, "input", &err), ARCTYPE_LZH_SFX);
    arc_handle_t* h = open_bytes(sfx, 0, &err);
    ASSERT_NE(h, nullptr);
    (void)type;
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bytes, fixture_bytes("lzh/src/a.txt"));
    EXPECT_EQ(all[1].bytes, fixture_bytes("lzh/src/b.bin"));
    // Listed twice over: each listing starts afresh on the rewound file.
    EXPECT_EQ(list(h).size(), 2u);
}

// A wrong checksum is a warning: the bytes still come out, the next member is found, and the
// listing itself ends with 0.
TEST_F(Lzh, DamagedHeaderIsSoftAndConcernsItsMemberOnly) {
    Bytes a = archive({Lh{.name = "bad", .data = bytes_of("hello"), .bad_checksum = true},
                       Lh{.name = "good", .data = bytes_of("world")}});
    arc_handle_t* h = open_bytes(a, ARCTYPE_LZH);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    // Listed with the warning its extraction answers.
    EXPECT_EQ(all[0].member.status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(all[0].rc, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(all[0].bytes, bytes_of("hello"));
    EXPECT_EQ(all[1].member.status, 0);
    EXPECT_EQ(all[1].rc, 0);
    EXPECT_EQ(all[1].bytes, bytes_of("world"));
}

TEST_F(Lzh, MembersTheReaderCannotDecode) {
    struct Case {
        const char* what;
        Lh member;
        int rc;
        Bytes bytes;
    };
    // lz5: a literal flag byte and two literals, cut before the third.
    const Bytes lz5 = {0x07, 'a', 'b'};
    // A well-formed id with an unknown number is an unsupported method, while a foreign id is a
    // bad header; both members are still listed. In the lz5 case 0x07 sets three literal flags,
    // 'a' and 'b' come out, and the input ends where the third literal should be. The modes 0xA1FF
    // and 0x81A4 are a link and a regular file, and only the link draws the warning.
    const std::vector<Case> cases = {
        {"unknown method", Lh{.method = "-lh2-", .data = bytes_of("xyz")}, ARCERR_UNSUPPORTED_METHOD, {}},
        {"not a method id", Lh{.method = "-xx5-", .data = bytes_of("xyz")}, ARCERR_BAD_HEADER, {}},
        {"truncated lz5", Lh{.method = "-lz5-", .data = lz5, .original = 5}, ARCERR_UNEXPECTED_EOF, bytes_of("ab")},
        {"symbolic link", Lh{.name = "l", .data = bytes_of("target"), .level = 1, .unix_mode = 0xA1FF},
         ARCERR_MALFORMED_HEADER, bytes_of("target")},
        {"regular file mode", Lh{.name = "r", .data = bytes_of("plain"), .level = 1, .unix_mode = 0x81A4}, 0,
         bytes_of("plain")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(archive({c.member}), ARCTYPE_LZH);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].rc, c.rc);
        EXPECT_EQ(all[0].bytes, c.bytes);
        close(h);
    }
}

// make.sh's member with the Unix mode extended header (jLHA's library, as
// LHa for UNIX writes it), and two copies with the mode's type bits changed.
// Bits that name no kind (0x7000: lha t, 7zz t and bsdtar take the file) are
// no fault; a link's (bsdtar refuses the file) is told by the listing as by
// the extraction, which keeps the bytes. Base listed all three whole and
// extracted the second and third with the warning.
TEST_F(Lzh, AUnixModeIsJudgedAlikeByListingAndExtraction) {
    const struct {
        const char* file;
        int want;
    } cases[] = {
        {"unix-mode.lzh", ARCERR_OK},
        {"unix-mode-type-naming-no-kind.lzh", ARCERR_OK},
        {"unix-mode-link.lzh", ARCERR_MALFORMED_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        arc_handle_t* h = open_bytes(fixture_bytes(std::string("lzh/") + c.file), ARCTYPE_LZH);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        // Closed ahead of the checks, so an ASSERT that leaves the test early leaves no handle
        // open; the results in all are read after the close.
        close(h);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].member.status, c.want);
        EXPECT_EQ(all[0].rc, c.want);
        EXPECT_EQ(all[0].bytes, fixture_bytes("lzh/src/dir/c.txt"));
    }
}

TEST_F(Lzh, Lh1MembersExtract) {
    Bytes data;
    // Gives 900 lines of repeated text around a changing number, over 26,000 bytes in all. 7919
    // shares no factor with 1000, so no number comes twice: 0, 919, 838 and so on.
    for (int i = 0; i < 900; ++i) {
        const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the dynamic member\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    Lh1Encoder enc;
    enc.encode(data);
    const Bytes packed = enc.bytes();
    // Cut to half: the symbols that arrived whole are kept.
    const Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    // Finds how many plain bytes the half stream can still yield: the last mark whose symbol ends
    // inside the cut wins, so the marks must be in stream order. With a cut of 100 bytes, a symbol
    // ending at bit 800 counts and one ending at 801 does not.
    uint64_t kept = 0;
    for (const auto& m : enc.marks())
        if (m.bit_end <= cut.size() * 8) kept = m.produced;
    struct Case {
        const char* what;
        Lh member;
        int rc;
        Bytes bytes;
    };
    // In the cut case the packed size matches the shortened data, so the archive itself is whole
    // and only the stream stops early. That is answered with ARCERR_BAD_HEADER, unlike the cut lz5
    // member, and the listing still ends with 0.
    const std::vector<Case> cases = {
        {"level 0", Lh{.method = "-lh1-", .name = "a.txt", .data = packed, .original = int64_t(data.size())}, 0,
         data},
        {"level 1", Lh{.method = "-lh1-", .name = "b.txt", .data = packed, .original = int64_t(data.size()),
                       .level = 1},
         0, data},
        {"cut short", Lh{.method = "-lh1-", .name = "c.txt", .data = cut, .original = int64_t(data.size())},
         ARCERR_BAD_HEADER, Bytes(data.begin(), data.begin() + static_cast<long>(kept))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(archive({c.member}), ARCTYPE_LZH);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].member.name, c.member.name);
        // The listed size is the header's original size, also for the cut member.
        EXPECT_EQ(all[0].member.size, data.size());
        EXPECT_EQ(all[0].rc, c.rc);
        EXPECT_TRUE(all[0].bytes == c.bytes) << all[0].bytes.size() << " bytes";
        close(h);
    }
}

TEST_F(Lzh, ListingEnds) {
    struct Case {
        const char* what;
        Bytes bytes;
        size_t members;
        int end;
    };
    Bytes level3 = lh_member(Lh{});
    // Offset 20 is the level byte. The checksum is not adjusted, yet the expected answer is the
    // unsupported version, with no member listed.
    level3[20] = 3;
    // 30 bytes hold the whole 26-byte fixed part of a level-2 header, so the error comes from the
    // size field and not from the end of the file.
    Bytes level2(30, 0);
    level2[0] = 25;  // total header size below the fixed part
    std::memcpy(level2.data() + 2, "-lh0-", 5);
    level2[19] = 0x20;
    level2[20] = 2;
    // Members read before the listing stops still count, so a case can expect one member and an
    // error together.
    const std::vector<Case> cases = {
        {"no end mark", archive({Lh{.data = bytes_of("abc")}}, false), 1, 0},
        {"data past the end", archive({Lh{.data = bytes_of("abc"), .packed = 100}}, false), 1, ARCERR_UNEXPECTED_EOF},
        {"level 3", level3, 0, ARCERR_UNSUPPORTED_VERSION},
        {"level-2 header of 25 bytes", level2, 0, ARCERR_BAD_HEADER},
        // Copies of jlha's archive: the file ends inside a header, not at the end mark.
        {"cut in the second header", fixture_bytes("lzh/cut_in_header.lzh"), 1, ARCERR_UNEXPECTED_EOF},
        {"extended header past the end", fixture_bytes("lzh/ext_size_past_end.lzh"), 0, ARCERR_UNEXPECTED_EOF},
        {"cut in a member's data", fixture_bytes("lzh/cut_in_data.lzh"), 1, ARCERR_UNEXPECTED_EOF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(c.bytes, ARCTYPE_LZH);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_EQ(list(h, &end).size(), c.members);
        EXPECT_EQ(end, c.end);
        close(h);
    }
}

TEST_F(Lzh, FirstHeaderFoundBehindAStub) {
    Bytes a = concat(Bytes(40000, 'x'), archive({Lh{.name = "n", .data = bytes_of("abc")}}));
    arc_handle_t* h = open_bytes(a, ARCTYPE_LZH_SFX);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].bytes, bytes_of("abc"));
    close(h);
    // A candidate whose size reaches past the searched 64 KiB ends the search
    // there: the listing reads at 65,536, where nothing is.
    Bytes stub(65536 + 100, 'x');
    // Forges a header start at 65,528: the size byte here, and the id "-lh0-" two bytes later at
    // 65,530 to 65,534. A size of 60 plus the two uncounted bytes reaches 65,590, past the
    // searched range but still inside the file.
    stub[65536 - 8] = 60;
    std::memcpy(stub.data() + 65536 - 6, "-lh", 3);
    stub[65536 - 3] = '0';
    stub[65536 - 2] = '-';
    h = open_bytes(stub, ARCTYPE_LZH_SFX);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    close(h);
    // No header in the first 64 KiB: the listing reads from the file start,
    // where a zero size byte is the end mark, and the archive beyond is not
    // looked for.
    Bytes far = concat(Bytes(70000, 0), archive({Lh{.name = "n", .data = bytes_of("abc")}}));
    h = open_bytes(far, ARCTYPE_LZH_SFX);
    ASSERT_NE(h, nullptr);
    // Reset so that the 0 expected below has to come from this listing.
    end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, 0);
    close(h);
}

// Calls the extended header parser without an archive around it. Each size counts the type byte,
// the content and the two-byte size of the next header; in the first case 1 + 4 + 2 = 7, then 1 +
// 3 + 2 = 6.
TEST(LzhHeaders, ExtendedHeaders) {
    struct Case {
        const char* what;
        uint8_t first;  // the first header's size
        Bytes chain;    // the extended headers from the first one's type byte
        int rc;
        std::string dir, name;
        uint16_t mode;
    };
    // A regular file's mode, set before the call to show whether the parser replaced it. A mode
    // header without room for its value must leave it alone.
    const uint16_t plain = 0x81B6;
    const std::vector<Case> cases = {
        {"names with their separators turned", 7, {0x02, 'd', '\\', 'e', 0xFF, 6, 0, 0x01, 'a', '\\', 'b', 0, 0},
         ARCERR_OK, "d/e/", "a/b", plain},
        {"Unix mode", 5, {0x50, 0xFF, 0xA1, 0, 0}, ARCERR_OK, "", "", 0xA1FF},
        {"mode too short", 3, {0x50, 0, 0}, ARCERR_BAD_HEADER, "", "", plain},
        {"past the end of the file", 4, {0x01, 'a', 0x40, 0}, ARCERR_UNEXPECTED_EOF, "", "a", plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectHost d;
        // The first size takes bytes 0 and 1, so the chain starts at offset 2, the position passed
        // to the parser. What was parsed before an error is kept: the last case has the name "a"
        // although the next header, of 64 bytes, is not there.
        Bytes file = concat(Bytes{c.first, 0}, c.chain);
        lzh_header_t h{};
        h.unix_mode = plain;
        uint64_t bytes = 0;
        uint64_t crc_at = UINT64_MAX;
        EXPECT_EQ(lzh_read_ext_headers(d.input(file), 2, c.first, file.size(), &h, &bytes, &crc_at,
                                       d.ctx()),
                  c.rc);
        EXPECT_EQ(std::string(h.dir), c.dir);
        EXPECT_EQ(std::string(h.name), c.name);
        EXPECT_EQ(h.unix_mode, c.mode);
        // No header CRC record: its offset stays.
        EXPECT_FALSE(h.has_header_crc);
        EXPECT_EQ(crc_at, UINT64_MAX);
    }
}

// The members differ in length, so no fixed step finds them: a header takes 24 bytes plus the
// name, which puts the three at 300, 328 and 357 and the end mark at 389.
TEST(LzhHeaders, ListingFollowsItsOwnOffset) {
    Bytes a = concat(Bytes(300, 'x'), archive({Lh{.name = "one", .data = bytes_of("1")},
                                                Lh{.name = "two", .data = bytes_of("22")},
                                                Lh{.name = "three", .data = bytes_of("333")}}));
    RowHandle t(arc_format_lzh, ARCTYPE_LZH_SFX, a, "a.exe");
    t.expect_listing_follows_own_offset();
}

TEST(LzhCli, ListsAndExtracts) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    std::string dir = temp_dir();
    ASSERT_TRUE(run_tool("'" + cli_path() + "' list '" + fixture("lzh/l1_lh6.lzh") + "' >/dev/null"));
    ASSERT_TRUE(run_tool("'" + cli_path() + "' extract '" + fixture("lzh/l1_lh6.lzh") + "' '" + dir + "' >/dev/null"));
    EXPECT_EQ(read_file(dir + "/a.txt"), fixture_bytes("lzh/src/a.txt"));
    EXPECT_EQ(read_file(dir + "/b.bin"), fixture_bytes("lzh/src/b.bin"));
}

// Extracts each sample with ulm-cli and with unar into separate folders and compares the text
// file. A skip leaves the whole test, so if the first sample is missing the second is not tried
// either.
TEST(LzhSamples, PatoolArchivesMatchUnar) {
    for (const char* f : {"t.lzh", "t.lha"}) {
        std::string in = cached(std::string("samples/patool/") + f);
        if (in.empty()) GTEST_SKIP() << "the patool samples are not in the cache";
        if (cli_path().empty() || !run_tool("command -v unar >/dev/null")) GTEST_SKIP() << "no ulm-cli or unar";
        std::string dir = temp_dir();
        ASSERT_TRUE(run_tool("'" + cli_path() + "' extract '" + in + "' '" + dir + "/ours' >/dev/null"));
        ASSERT_TRUE(run_tool("unar -q -o '" + dir + "/peer' '" + in + "' >/dev/null"));
        EXPECT_EQ(read_file(dir + "/ours/t/t.txt"), read_file(dir + "/peer/t/t.txt")) << f;
    }
}

class LzhDamage : public DamageTest {};

// Takes damaged copies of each archive and expects that none of them is reported as whole.
TEST_F(LzhDamage, NoDamagedCopyIsCalledWhole) {
    // One per header level and method family, with a folder and a stored member.
    for (const char* rel : {"lzh/l0_lh5.lzh", "lzh/l1_lh6.lzh", "lzh/l2_lh7.lzh", "lzh/stored.lzh", "lzh/folder.lzh"}) {
        const DamageTally t = judge_damage(rel, ARCTYPE_LZH);
        expect_none_called_whole(t, rel);
    }
    for (const char* name : {"t.lha", "t.lzh"}) {
        const std::string sample = cached(std::string("samples/patool/") + name);
        if (sample.empty()) {
            std::printf("the sample %s is not in the cache (set-up links it): left out\n", name);
            // Goes on instead of skipping, so the checks already made on the fixtures still count.
            continue;
        }
        const DamageTally t = judge_damage_bytes(read_file(sample), ARCTYPE_LZH, name);
        expect_none_called_whole(t, name);
    }
}


}  // namespace
}  // namespace ulmtest
