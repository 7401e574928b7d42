/*
 * Checks the cpio format row against what GNU cpio extracts from the same archives, against
 * headers built by hand, and against flipped or cut copies. CpioRow sets up the format's state,
 * and the tests then drive it through list and extract, or call its functions directly. A listing
 * returns its members and, separately, the code it ended with, so a test can ask for both the
 * members before a fault and the fault itself. The archives built by hand grow in one byte vector,
 * and later patches find their place by its size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "abi.h"
#include "packages/cpio/cpio.h"
#include "packages/harness.h"
#include "support/damage_judge.h"
#include "support/module_env.h"

// Declared outside the unnamed namespace: inside it, the name would stand for a different object
// with internal linkage, and not for the module's row.
extern const arc_format_t arc_format_cpio;

namespace {

using Bytes = std::vector<uint8_t>;

// The cpio row over bytes, with its state made as the core makes it at open.
struct CpioRow : pkgtest::Harness {
    // The base sets up the handle first and create then puts the state on it. The check is an
    // EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    explicit CpioRow(const Bytes& bytes) : Harness(&arc_format_cpio, bytes) {
        EXPECT_EQ(arc_format_cpio.create(handle()), ARCERR_OK);
    }
};

// Unpacks a fixture with the installed cpio into a temporary directory and returns that directory.
// The redirect is opened after the cd, so the fixture's path must be absolute, and neither path
// may contain a single quote. If the command fails, the test is marked as failed but goes on with
// whatever was unpacked.
std::string cpio_extract_dir(const std::string& fixture) {
    std::string dir = ulmtest::temp_dir();
    std::string cmd = "cd '" + dir + "' && cpio --quiet -id < '" + ulmtest::fixture("cpio/" + fixture) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

class CpioFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(CpioFixtures, ListsAndExtractsLikeGnuCpio) {
    std::string f = GetParam();
    CpioRow hx(pkgtest::fixture_bytes("cpio/" + f));
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    std::string dir = cpio_extract_dir(f);
    std::map<std::string, uint64_t> kinds;
    for (auto& it : items) {
        kinds[it.l.name()] = it.l.m.kind;
        EXPECT_EQ(it.rc, 0) << it.l.name();
        // Files are compared with those cpio wrote; directories and links must hand over no bytes.
        if (it.l.m.kind == ARCKIND_FILE) {
            EXPECT_EQ(it.bytes, ulmtest::read_file(dir + "/" + it.l.name())) << it.l.name();
        } else {
            EXPECT_TRUE(it.bytes.empty());
        }
    }
    std::map<std::string, uint64_t> want = {
        {"tree", ARCKIND_DIR},         {"tree/a", ARCKIND_FILE},   {"tree/empty", ARCKIND_FILE},
        {"tree/hello.txt", ARCKIND_FILE}, {"tree/link", ARCKIND_LINK}, {"tree/sub", ARCKIND_DIR},
        {"tree/sub/numbers-list.txt", ARCKIND_FILE}};
    // Comparing whole maps catches a missing member, an additional one and a wrong kind alike,
    // whatever the order of the listing.
    EXPECT_EQ(kinds, want);
}

INSTANTIATE_TEST_SUITE_P(GnuCpio, CpioFixtures, ::testing::Values("odc.cpio", "newc.cpio", "crc.cpio"));

// bsdtar's newc puts the names of a file of three names apart, the bytes on
// the last (multi3 and multi2 without bytes, another file between them):
// every name gets the bytes, as cpio -id gives them, listed and extracted in
// any order.
TEST(Cpio, HardLinksApartGetTheirFilesBytes) {
    const std::string dir = cpio_extract_dir("links-apart-newc.cpio");
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "extracted last to first" : "extracted in order");
        CpioRow hx(pkgtest::fixture_bytes("cpio/links-apart-newc.cpio"));
        int end = -1;
        auto all = hx.list(&end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 4u);
        // The listing is complete before anything is extracted. In listing order the names without
        // bytes of their own are asked for before the one that has them; reversed, after it.
        if (reversed) std::reverse(all.begin(), all.end());
        for (auto& l : all) {
            SCOPED_TRACE(l.name());
            Bytes got;
            EXPECT_EQ(hx.extract(l, &got), 0);
            EXPECT_EQ(got, ulmtest::read_file(dir + "/" + l.name()));
            // The listed size must be that of the file's bytes, also for the names whose own
            // entries carry none.
            EXPECT_EQ(l.m.size, got.size());
        }
    }
}

TEST(Cpio, BinaryFormEndsWithUnsupportedVersion) {
    CpioRow hx(pkgtest::fixture_bytes("cpio/bin.cpio"));
    int end = -1;
    // The binary form is recognised and refused as a version: no member comes out, and the code
    // differs from that of a broken header.
    EXPECT_TRUE(hx.list(&end).empty());
    EXPECT_EQ(end, ARCERR_UNSUPPORTED_VERSION);
}

// The "070702" form hands over each member's sum of data bytes as its
// checksum; the others store none.
TEST(Cpio, SumsOfTheChecksummedForm) {
    for (const char* f : {"crc.cpio", "newc.cpio"}) {
        CpioRow hx(pkgtest::fixture_bytes(std::string("cpio/") + f));
        int end = -1;
        auto items = hx.extract_all(&end);
        EXPECT_EQ(end, 0) << f;
        EXPECT_EQ(items.size(), 7u) << f;
        for (auto& it : items) {
            // The bytes are added as unsigned 32-bit numbers and wrap at 2^32: the two bytes "ab"
            // would give 97 + 98 = 195.
            uint32_t sum = 0;
            for (uint8_t b : it.bytes) sum += b;
            const bool sums = std::strcmp(f, "crc.cpio") == 0;
            // Directories and links are expected to carry 0 even in the form with sums.
            EXPECT_EQ(it.l.m.crc, sums && it.l.m.kind == ARCKIND_FILE ? sum : 0u) << f << " " << it.l.name();
            EXPECT_EQ(it.l.m.fmt_value, uint64_t{sums ? CPIO_CRC : CPIO_NEWC}) << f;
        }
    }
}

// GNU cpio's archive with sums, one bit changed in a member's data: the
// member keeps every byte and answers 11 after them, as cpio
// --only-verify-crc tells "checksum error"; the others are whole. A size
// limit that cuts it leaves no verdict but the limit's.
TEST(Cpio, ASumThatFailsAnswersBadDataAfterTheBytes) {
    const Bytes good = pkgtest::fixture_bytes("cpio/crc.cpio");
    struct Case {
        const char* what;
        uint64_t limit;
        int rc;
        size_t kept;
    };
    // A limit of 0 means none, so the first case gets all 1,892 bytes and the sum's verdict after
    // them. The second stops after 100 bytes, where the sum is not complete and cannot be judged.
    for (const Case& c : {Case{"whole", 0, ARCERR_BAD_DATA, 1892}, Case{"cut at the limit", 100, ARCERR_SIZE_LIMIT, 100}}) {
        SCOPED_TRACE(c.what);
        CpioRow hx(pkgtest::fixture_bytes("cpio/crc-bad-sum.cpio"));
        hx.handle()->ctx.progress.limit = c.limit;
        int end = -1;
        auto items = hx.extract_all(&end);
        // Damage in a member's data does not stop the walk: the seven members are listed and the
        // end is clean of errors.
        EXPECT_EQ(end, 0);
        ASSERT_EQ(items.size(), 7u);
        for (auto& it : items) {
            const bool bad = it.l.name() == "tree/sub/numbers-list.txt";
            if (bad) {
                EXPECT_EQ(it.rc, c.rc);
                EXPECT_EQ(it.bytes.size(), c.kept);
            } else {
                EXPECT_EQ(it.rc, 0) << it.l.name();
            }
        }
    }
}

class CpioDamage : public ulmtest::DamageTest {};

// Flips and cuts of GNU cpio's archives: in the form with sums a changed
// data byte is told by the sum; the others store no check over the data, so
// only what changes the listing or the sizes can be told there.
TEST_F(CpioDamage, FlipsAndCutsAreTold) {
    for (const char* f : {"crc.cpio", "newc.cpio", "odc.cpio"}) {
        ulmtest::DamagePlan plan;
        // True for the two forms without sums, where a changed data byte can go by untold.
        plan.bytes_unchecked = std::strcmp(f, "crc.cpio") != 0;
        const ulmtest::DamageTally t = judge_damage(std::string("cpio/") + f, ARCTYPE_CPIO, plan);
        ulmtest::expect_none_called_whole(t, f);
    }
}

// newc members built by hand.
std::string hex8(uint64_t v) {
    // Room for eight digits and the closing zero. A value above 32 bits would need more digits and
    // snprintf would keep the first eight, so callers must stay within 32 bits.
    char b[9];
    std::snprintf(b, sizeof b, "%08llX", static_cast<unsigned long long>(v));
    return b;
}

// Appends one member: a header of 6 + 13 * 8 = 110 characters, the name with a zero byte, and the
// data. A name_size of -1 stores the name's length plus one for the zero byte; another value
// changes that field alone, and the name and its zero byte are written as before.
void newc_member(Bytes& a, const std::string& name, uint32_t mode, const std::string& data,
                 int64_t name_size = -1) {
    std::string h = "070701" + hex8(1) + hex8(mode) + hex8(0) + hex8(0) + hex8(1) + hex8(0) + hex8(data.size()) +
                    hex8(0) + hex8(0) + hex8(0) + hex8(0) +
                    hex8(name_size < 0 ? name.size() + 1 : static_cast<uint64_t>(name_size)) + hex8(0);
    a.insert(a.end(), h.begin(), h.end());
    a.insert(a.end(), name.begin(), name.end());
    // The padding counts from the start of the vector, not of the member. The two agree because
    // the padding after the data leaves the next header at a multiple of 4.
    a.push_back(0);
    while (a.size() % 4) a.push_back(0);
    a.insert(a.end(), data.begin(), data.end());
    while (a.size() % 4) a.push_back(0);
}

TEST(Cpio, HandMadeArchives) {
    struct Case {
        const char* what;
        Bytes archive;
        std::vector<std::string> names;
        int end;
    };
    std::vector<Case> cs;
    {
        Bytes a;
        newc_member(a, "../etc/passwd", 0100644, "root");
        newc_member(a, std::string(2000, 'n'), 0100644, "x");
        newc_member(a, "TRAILER!!!", 0, "");
        cs.push_back({"unsafe and long names", a, {"etc/passwd", std::string(1023, 'n')}, 0});
    }
    {
        Bytes a;
        // Without a trailer the member is still listed, and the end code tells that the archive
        // stopped early.
        newc_member(a, "only", 0100644, "abc");
        cs.push_back({"no trailer", a, {"only"}, ARCERR_UNEXPECTED_EOF});
    }
    {
        Bytes a;
        // Both this name and "TRAILER!!!" have a '!' as their tenth character, so the whole name
        // has to be compared.
        newc_member(a, "123456789!later", 0100644, "abc");
        newc_member(a, "after", 0100644, "d");
        newc_member(a, "TRAILER!!!", 0, "");
        cs.push_back({"a '!' in tenth place is no trailer", a, {"123456789!later", "after"}, 0});
    }
    {
        Bytes a;
        newc_member(a, "", 0100644, "abc", 0);
        newc_member(a, "TRAILER!!!", 0, "");
        cs.push_back({"name size 0", a, {""}, 0});
    }
    {
        Bytes a;
        newc_member(a, "f", 0100644, "abc");
        // Patching a copy keeps a.size() as the offset of the second header. The six characters
        // replaced are its magic; its sum field stays 0, which a listing does not hold against the
        // data.
        Bytes b = a;
        newc_member(b, "g", 0100644, "x");
        std::memcpy(b.data() + a.size(), "070702", 6);
        newc_member(b, "TRAILER!!!", 0, "");
        cs.push_back({"a checksummed header after a plain one", b, {"f", "g"}, 0});
    }
    {
        // Number fields are digits of their base and nothing else.
        for (auto [what, at, text] : {std::tuple{"a sign in the file size", 54, "-0000001"},
                                      std::tuple{"a letter in the name size", 94, "0000000x"},
                                      std::tuple{"a sign in the mode", 14, "+0081A4"}}) {
            Bytes a;
            newc_member(a, "f", 0100644, "abc");
            size_t second = a.size();
            newc_member(a, "g", 0100644, "x");
            // Fields start at 6 and are 8 wide: the mode is the second, at 6 + 8 = 14, the file
            // size the seventh, at 6 + 48 = 54, and the name size the twelfth, at 6 + 88 = 94.
            // Each text is 8 characters long and so fills its field exactly.
            std::memcpy(a.data() + second + at, text, 8);
            cs.push_back({what, a, {"f"}, ARCERR_BAD_HEADER});
        }
    }
    {
        // odc: octal fields; an 8 or 9 is no octal digit.
        std::string h = "070707" "000001" "000001" "100644" "000000" "000000" "000001" "000000" "00000000000"
                        "000002" "00000000009" "x";
        // The 9 is the last digit of the file size, which ends the 76-character header. The name
        // size of 2 counts the x and the zero byte added next.
        Bytes a(h.begin(), h.end());
        a.push_back(0);
        cs.push_back({"a 9 in an octal field", a, {}, ARCERR_BAD_HEADER});
    }
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        CpioRow hx(c.archive);
        int end = -1;
        auto all = hx.list(&end);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(all.size(), c.names.size());
        for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].name(), c.names[i]);
        EXPECT_EQ(end, c.end);
    }
}

TEST(Cpio, NameSizeZeroLeavesTheStateIntact) {
    cpio_state_t st{};
    // Fills the name with letters, so a name the reader did not end at its first byte would show.
    // With a size of 0, a zero written at size - 1 would land before the buffer.
    std::memset(st.name, 'q', sizeof st.name);
    Bytes a;
    newc_member(a, "", 0100644, "abc", 0);
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    // The header reader is called directly and not through the row, so the archive's size is
    // filled in by hand.
    st.archive_size = a.size();
    st.size_known = true;
    ulmhost::HostFile* f = host.open_memory(a);
    ASSERT_EQ(cpio_read_header(&st, f, &ctx), 0);
    EXPECT_EQ(st.name[0], 0);
    // The header's 110 bytes are padded to 112. The single zero byte written for the empty name
    // lies inside that padding, so the data starts at the same place either way.
    EXPECT_EQ(st.data_offset, 112u);
    EXPECT_EQ(st.file_size, 3u);
    host.close(f);
}

TEST(Cpio, MembersFollowUnalignedNames) {
    Bytes a;
    // The two names need different padding: 110 + 3 = 113 is filled up to 116, while 110 + 6 = 116
    // needs none. A slip in either would move the headers that follow.
    newc_member(a, "ab", 0100644, "12345");
    newc_member(a, "abcde", 0100644, "xy");
    newc_member(a, "d", 040755, "");
    newc_member(a, "l", 0120777, "ab");
    newc_member(a, "TRAILER!!!", 0, "");
    CpioRow hx(a);
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(std::string(items[0].bytes.begin(), items[0].bytes.end()), "12345");
    EXPECT_EQ(std::string(items[1].bytes.begin(), items[1].bytes.end()), "xy");
    EXPECT_EQ(items[2].l.m.kind, uint64_t{ARCKIND_DIR});
    EXPECT_EQ(items[3].l.m.kind, uint64_t{ARCKIND_LINK});
    // The archive stores the link's two bytes of data, yet extraction hands over none.
    EXPECT_TRUE(items[3].bytes.empty());
    EXPECT_EQ(items[0].l.m.fmt_value, uint64_t{CPIO_NEWC});
}

TEST(Cpio, FirstStartsANewListingWhereverTheFileStands) {
    CpioRow hx(pkgtest::fixture_bytes("cpio/newc.cpio"));
    auto all = hx.list();
    ASSERT_GE(all.size(), 2u);
    arc_handle_t* h = hx.handle();
    // Moves the file away from the first header; asking for the first entry must seek back by
    // itself and not read on from here.
    ASSERT_EQ(host_fseek(h->file, 1000, 0, &h->ctx), 0);
    arc_member_t m{};
    ASSERT_EQ(arc_format_cpio.next_entry(h, &m, 1), 1);
    EXPECT_EQ(std::string(m.name), all[0].name());
    EXPECT_EQ(m.offset, all[0].m.offset);
}

TEST(Cpio, ListingTwiceStartsOver) {
    CpioRow hx(pkgtest::fixture_bytes("cpio/odc.cpio"));
    // Both listings use one harness, so the second must not go on from where the first one ended.
    auto a = hx.list();
    auto b = hx.list();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].name(), b[i].name());
}

}  // namespace
