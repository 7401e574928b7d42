/*
 * Builds TNEF streams attribute by attribute, or loads stored ones, and checks the names, bytes
 * and result codes the reader gives back. Most tests go through one helper that opens, extracts
 * and closes in a single call. Its optional end value tells how the listing itself finished, apart
 * from each member's own rc. Damage inside an attachment is expected in that member's rc, damage
 * in a message attribute in the end value. Tests that force the type or extract to a path hold
 * their own handle and must close it.
 */
#include "mail/tnef/tnef.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/tnef/tnef_writer.h"
#include "support/bytes.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;
using namespace ulmtest::tnef;

class TnefFiles : public ulmtest::ModuleTest {
protected:
    // Passes type 0 instead of ARCTYPE_TNEF, so the stream also has to be recognised. A failed
    // open is recorded with EXPECT and gives an empty list, because ASSERT cannot be used in a
    // function that returns a value.
    std::vector<Extracted> all_of(const Bytes& file, int* end = nullptr) {
        arc_handle_t* h = open_bytes(file, 0, nullptr, "winmail.dat");
        EXPECT_NE(h, nullptr);
        if (!h) return {};
        auto all = extract_all(h, end);
        close(h);
        return all;
    }
};

TEST_F(TnefFiles, OneMemberPerAttachment) {
    const Bytes one = bytes_of("first attachment\n"), two(700, 0x5A);
    const Bytes file = ulmtest::concat(ulmtest::concat(head(), attachment("one.txt", one)), attachment("two.bin", two));
    auto all = all_of(file);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.name, "one.txt");
    EXPECT_TRUE(all[0].bytes == one);
    EXPECT_EQ(all[0].member.size, one.size());
    EXPECT_EQ(all[1].member.name, "two.bin");
    EXPECT_TRUE(all[1].bytes == two);

    // The tnef tool reads the same file to the same attachments.
    if (!ulmtest::run_tool("command -v tnef >/dev/null")) GTEST_SKIP() << "tnef is not installed";
    // The reader's own checks have already run here, so a machine without the tool skips only this
    // comparison. The tool names its files by the MAPI property, which attachment() fills with the
    // same title.
    const std::string dir = ulmtest::temp_dir();
    ulmtest::write_file(dir + "/winmail.dat", file);
    ASSERT_TRUE(ulmtest::run_tool("cd '" + dir + "' && mkdir out && tnef -C out -f winmail.dat"));
    EXPECT_TRUE(ulmtest::read_file(dir + "/out/one.txt") == one);
    EXPECT_TRUE(ulmtest::read_file(dir + "/out/two.bin") == two);
}

TEST_F(TnefFiles, TitlesInAnyPlace) {
    // Title after the data.
    Bytes late = ulmtest::concat(head(), attr(2, 0x9002, 6, Bytes(14, 0)));
    late = ulmtest::concat(late, attr(2, 0x800F, 6, bytes_of("late")));
    // The value has no closing NUL, unlike the titles attachment() writes, so its length alone
    // must end the name.
    late = ulmtest::concat(late, attr(2, 0x8010, 1, bytes_of("late.txt")));
    auto all = all_of(late);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "late.txt");
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "late");

    // No title, the next attachment follows: an empty name.
    Bytes untitled = ulmtest::concat(head(), attr(2, 0x800F, 6, bytes_of("first")));
    // This property block carries the long file name "x", yet the member's name must stay empty:
    // only the 0x8010 title counts, and the next attachment's title must not be borrowed.
    untitled = ulmtest::concat(untitled, attr(2, 0x9005, 6, mapi_name("x")));
    untitled = ulmtest::concat(untitled, attachment("second", bytes_of("second")));
    all = all_of(untitled);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.name, "");
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "first");
    EXPECT_EQ(all[1].member.name, "second");

    // A title of 2,000 bytes gives 1,023 of them, and the listing goes on.
    const std::string long_title(2000, 't');
    Bytes longer = ulmtest::concat(head(), attachment(long_title, bytes_of("a")));
    longer = ulmtest::concat(longer, attachment("b", bytes_of("b")));
    all = all_of(longer);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.name, std::string(1023, 't'));
    EXPECT_EQ(all[1].member.name, "b");
}

TEST_F(TnefFiles, DamagedStreams) {
    // Not TNEF.
    Bytes bad = ulmtest::concat(head(), attachment("a", bytes_of("a")));
    // Flips the lowest bit of the signature. The type is forced below, so the open still gives a
    // handle and the refusal shows as an empty listing.
    bad[0] ^= 1;
    arc_handle_t* h = open_bytes(bad, ARCTYPE_TNEF);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(extract_all(h).empty());
    close(h);
    // Data cut by the end of the file: listed, extraction keeps what is there.
    Bytes cut = ulmtest::concat(head(), attachment("cut.bin", Bytes(500, 7)));
    // Behind the data stand 2 bytes of sum and a 35-byte name attribute, so cutting 400 bytes
    // takes 363 of the data and leaves 137 of 500.
    cut.resize(cut.size() - 400);
    auto all = all_of(cut);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_READ);
    EXPECT_FALSE(all[0].bytes.empty());
    // A length that runs far past the end ends the listing.
    Bytes huge = ulmtest::concat(head(), attr(2, 0x8010, 1, bytes_of("x")));
    // A data attribute's header alone, with a length of 0x7FFFFFFF and no value behind it.
    huge = ulmtest::concat(huge, Bytes{2, 0x0F, 0x80, 6, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    all = all_of(huge);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_READ);
}

TEST_F(TnefFiles, HostileTitleStaysInsideTheFolder) {
    const Bytes file = ulmtest::concat(head(), attachment("../../escaped.txt", bytes_of("x")));
    arc_handle_t* h = open_bytes(file, ARCTYPE_TNEF);
    ASSERT_NE(h, nullptr);
    int err = 0;
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    arc_member_info_t* mi = api()->get_member_info(m);
    const std::string name(mi->name, mi->name_len);
    EXPECT_EQ(name, "../../escaped.txt");
    const std::string dir = ulmtest::temp_dir() ;
    // Two folders deep to match the two "../" of the title: followed literally, it would land in
    // dir, where the test looks for it. The listing reports the title unchanged, so confining it
    // is left to extraction.
    const std::string inner = dir + "/a/b";
    ASSERT_TRUE(ulmtest::run_tool("mkdir -p '" + inner + "'"));
    host().set_extract_root(inner);
    EXPECT_EQ(api()->extract_to_path(h, m, inner.c_str(), name.c_str()), 0);
    EXPECT_FALSE(ulmtest::run_tool("test -e '" + dir + "/escaped.txt'"));
    close(h);
}

}  // namespace

namespace {

Bytes tnef_fx(const std::string& name) { return ulmtest::fixture_bytes("tnef/" + name); }

// Each attribute's 16-bit sum: bad-sum.dat is winmail.dat with one byte of
// text.txt's data changed by make.sh (tnef refuses it); a changed byte in
// another attribute of an attachment, or of the message, is told too.
TEST_F(TnefFiles, AttributeSumsAreCompared) {
    const Bytes good = tnef_fx("winmail.dat");
    const std::string text(good.begin(), good.end());
    Bytes title = good, subject = good;
    // One flipped bit moves the sum of the value's bytes by one, so the stored sum no longer
    // agrees.
    title[text.find("data.bin")] ^= 1;       // data.bin's title
    subject[text.find("two attachments")] ^= 1;  // the message's subject
    struct {
        const char* what;
        Bytes file;
        int text_rc, data_rc, end;
    } cases[] = {
        {"whole", good, 0, 0, 0},
        {"a byte of text.txt's data", tnef_fx("bad-sum.dat"), ARCERR_BAD_DATA, 0, 0},
        {"a byte of data.bin's title", title, 0, ARCERR_BAD_DATA, 0},
        {"a byte of the message's subject", subject, 0, 0, ARCERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        int end = -1;
        auto all = all_of(c.file, &end);
        ASSERT_EQ(all.size(), 2u) << c.what;
        EXPECT_EQ(all[0].rc, c.text_rc) << c.what;
        // A wrong sum does not shorten the output: both members come in full in every case, and
        // only the codes differ.
        EXPECT_EQ(all[0].bytes.size(), 1730u) << c.what;
        EXPECT_EQ(all[1].rc, c.data_rc) << c.what;
        EXPECT_TRUE(all[1].bytes == tnef_fx("data.bin")) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
}

class TnefDamage : public ulmtest::DamageTest {};

// A sum of bytes changes whenever a single value byte does, so no allowance for unchecked bytes is
// made here, as the UUE flips need.
TEST_F(TnefDamage, NoCopyIsCalledWhole) { expect_damage_told("tnef/winmail.dat", ARCTYPE_TNEF); }

}  // namespace
