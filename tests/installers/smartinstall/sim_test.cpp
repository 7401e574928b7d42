/*
 * Builds Smart Install Maker installers in memory and checks what the reader makes of them, from
 * detection to the extracted bytes. A test describes the layout as an Installer, build() turns it
 * into bytes, and the reader walks the members of an opened handle and gives an end code that is
 * compared along with them. Damage comes either from the description itself or from patching the
 * built bytes at offsets counted back from the footer, so those tests depend on the exact layout
 * build() writes. The last test goes through a file on disk and the command line instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "installers/smartinstall/sim_writer.h"
#include "support/fuzz_seeds.h"
#include "support/module_env.h"
#include "support/pe_builder.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace sim;

class SmartInstall : public ModuleTest {};

TEST_F(SmartInstall, ListsFileEntriesAndDataBlocks) {
    const Bytes a = str("first file\n"), c(5000, 'c'), blk = str("block data");
    // The header stays where it is; only the footer's offsets shift. With a move of 0x1000 the
    // header, area start and area end are each given 0x1000 too high, while the area size stays
    // true, so the reader has to find the shift and undo it for entries and blocks alike.
    for (int64_t move : {int64_t(0), int64_t(0x1000), int64_t(-0x100)}) {
        SCOPED_TRACE(move);
        Bytes file = build({.files = {{"dir\\a.txt", a}, {"..\\c.bin", c}}, .blocks = {blk}, .move = move});
        EXPECT_EQ(detect_bytes(file), int(ARCTYPE_SMART_INSTALL));
        arc_handle_t* h = open_bytes(file);
        ASSERT_NE(h, nullptr);
        // Starts at -1 so that the 0 expected below has to come from the walk.
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].member.name, "dir\\a.txt");
        // The leading "..\" is gone from the name, while the "dir\" of the first entry stays.
        EXPECT_EQ(all[1].member.name, "c.bin");
        // A data block has no name field in the layout, so its member comes out with an empty one,
        // after the file entries.
        EXPECT_EQ(all[2].member.name, "");
        EXPECT_EQ(all[0].bytes, a);
        EXPECT_EQ(all[1].bytes, c);
        EXPECT_EQ(all[2].bytes, blk);
        for (const auto& e : all) {
            EXPECT_EQ(e.rc, 0);
            EXPECT_EQ(e.member.kind, uint32_t(ARCKIND_FILE));
            EXPECT_EQ(e.member.size, e.bytes.size());
        }
        close(h);
    }
}

TEST_F(SmartInstall, CabinetIsWrittenBackWithItsSignature) {
    const Bytes cab = fixture_bytes("smartinstall/files.cab");
    // build() copies the cabinet from its fifth byte on, so it must never be given one shorter
    // than four bytes.
    ASSERT_GT(cab.size(), 40u);
    Bytes file = build({.cabinet = cab});
    arc_handle_t* h = open_bytes(file, 0);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, 0);
    // The packed size counts the bytes stored in the installer, which lack the four of "MSCF"; the
    // extracted bytes have them again.
    EXPECT_EQ(all[0].member.packed, cab.size() - 4);
    EXPECT_EQ(all[0].bytes, cab);
    // cabextract reads the restored cabinet.
    const std::string dir = temp_dir();
    write_file(dir + "/restored.cab", all[0].bytes);
    EXPECT_TRUE(run_tool("cabextract -q -t " + dir + "/restored.cab >/dev/null"));
}

TEST_F(SmartInstall, DamagedLayoutsEndWithTheirCodes) {
    const Bytes d = str("data");
    // A walk can give members and still end with an error: with a broken second entry, the first
    // is listed before the code comes.
    struct Case {
        const char* name;
        Installer in;
        int end;
        size_t members;
    };
    // Sizes are decimal text, and the limit is on digits, not value: "0000000004" reads as 4, but
    // one more leading zero is refused. The size "5" fails because only the four bytes of "data"
    // are left in the area.
    const Case cases[] = {
        {"version 5.02", {.files = {{"f", d}}, .version = "5.02"}, 0, 1},
        {"version 5.04", {.files = {{"f", d}}, .version = "5.04"}, 0, 1},
        {"version 5.01", {.files = {{"f", d}}, .version = "5.01"}, ARCERR_BAD_FORMAT, 0},
        {"version 5.05", {.files = {{"f", d}}, .version = "5.05"}, ARCERR_BAD_FORMAT, 0},
        {"size 0", {.files = {{"f", {}, "0"}}}, ARCERR_BAD_FORMAT, 0},
        {"ten digits", {.files = {{"f", d, "0000000004"}}}, 0, 1},
        {"eleven digits", {.files = {{"f", d, "00000000004"}}}, ARCERR_BAD_FORMAT, 0},
        {"a 0x7F in the name", {.files = {{"a\x7F", d}}}, ARCERR_BAD_FORMAT, 0},
        {"a control character in the name", {.files = {{"a\tb", d}}}, ARCERR_BAD_FORMAT, 0},
        {"a size past its area", {.files = {{"f", d, "5"}}}, ARCERR_BAD_FORMAT, 0},
        {"a second entry broken", {.files = {{"ok", d}, {"b\x01", d}}}, ARCERR_BAD_FORMAT, 1},
        {"no entries and no blocks", {}, ARCERR_NO_FILES, 0},
        {"an unknown cabinet flag", {.files = {{"f", d}}, .cabinet_flag = 2}, ARCERR_UNKNOWN_FORMAT, 0},
    };
    // The type is given outright and opening must succeed, so each fault has to show as the end
    // code of the listing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = build(c.in);
        arc_handle_t* h = open_bytes(file, ARCTYPE_SMART_INSTALL);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto members = list(h, &end);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(members.size(), c.members);
        close(h);
    }
    // A moved installer whose shifted offsets would wrap.
    {
        Bytes file = build({.files = {{"f", d}}});
        // The footer is 36 bytes: four 8-byte fields, the cabinet flag, a zero byte and the
        // two-byte signature.
        const size_t footer = file.size() - 36;
        pe_put(file, footer, 0, 8);                           // header "at 0": moved to the overlay
        pe_put(file, footer + 8, 0x10, 8);                    // area size
        // 0xFFFFFFFFFFFFFFF0 + 0x10 wraps to 0 in 64 bits, so the end written below agrees with
        // start plus size, and a plain sum cannot tell that the area is impossible.
        pe_put(file, footer + 16, 0xFFFFFFFFFFFFFFF0ull, 8);  // area start
        pe_put(file, footer + 24, 0, 8);                      // area end = start + size, wrapped
        arc_handle_t* h = open_bytes(file, ARCTYPE_SMART_INSTALL);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_BAD_FORMAT);
        close(h);
    }
    // A data block reaching past the footer.
    Bytes file = build({.blocks = {str("xyz")}});
    const size_t footer = file.size() - 36;
    // The block is a 24-byte head and three bytes of data right before the footer. Its size field
    // is 4 bytes into the head, thus 20 before the data.
    pe_put(file, footer - 3 - 20, 1000, 8);  // the block's size field
    arc_handle_t* h = open_bytes(file, ARCTYPE_SMART_INSTALL);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    // A block with too few bytes behind it is answered as a missing volume, not as a bad format.
    EXPECT_EQ(end, ARCERR_MULTI_VOLUME);
    close(h);
    // A wrong footer signature is not this type.
    Bytes bad = build({.files = {{"f", d}}});
    // The signature 0xF178 is written low byte first, so this clears its 0xF1.
    bad.back() = 0;
    EXPECT_NE(detect_bytes(bad), int(ARCTYPE_SMART_INSTALL));
}

// The fuzz seeds of the scripts family: file entries with a data block, and
// a cabinet stored without its signature.
TEST_F(SmartInstall, FuzzSeedsListAsBuilt) {
    const Bytes a = str("first file\n"), c(700, 'c'), blk = str("block data");
    const Bytes cab = fixture_bytes("smartinstall/files.cab");
    const struct {
        const char* name;
        Installer in;
        // The bytes expected of each member in listing order: file entries first, then blocks.
        std::vector<Bytes> want;
    } seeds[] = {
        {"smartinstall-files.exe", {.files = {{"dir\\a.txt", a}, {"c.bin", c}}, .blocks = {blk}}, {a, c, blk}},
        {"smartinstall-cabinet.exe", {.cabinet = cab}, {cab}},
    };
    for (const auto& k : seeds) {
        SCOPED_TRACE(k.name);
        const Bytes file = fuzz_seed("scripts", k.name, build(k.in));
        EXPECT_EQ(detect_bytes(file), int(ARCTYPE_SMART_INSTALL));
        arc_handle_t* h = open_bytes(file);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        // Must stop the test on a mismatch, since the loop indexes k.want by the members found.
        ASSERT_EQ(all.size(), k.want.size());
        for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all[i].rc == 0 && all[i].bytes == k.want[i]) << i;
        close(h);
    }
}

TEST_F(SmartInstall, CommandLineReachesTheFormat) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli not built";
    const std::string dir = temp_dir();
    write_file(dir + "/setup.exe", build({.files = {{"sub\\x.txt", str("xx")}}}));
    RunResult l = run_cli({"list", dir + "/setup.exe"});
    EXPECT_EQ(l.status, 0) << l.err;
    // Looks for the base name only, so the check does not depend on how the folder separator is
    // printed.
    EXPECT_NE(l.out.find("x.txt"), std::string::npos) << l.out;
    RunResult x = run_cli({"extract", dir + "/setup.exe", dir + "/out"});
    EXPECT_EQ(x.status, 0) << x.err;
}

}  // namespace
}  // namespace ulmtest
