/*
 * Tests the base64 format at three levels: its row run directly over bytes in memory, a fixture
 * opened and extracted through the API, and the check that judges whether a buffer is base64 text.
 * The row tests build a fresh handle for each case, so no file position or member carries over
 * from one input to the next.
 */
#include "mail/base64/base64_format.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/base64/base64_text.h"
#include "support/bytes.h"
#include "support/hand_handle.h"
#include "support/module_env.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;

struct B64Handle : ulmtest::RowHandle {
    // The handle is given a file name, yet the listing test expects an empty member name: the
    // format must not borrow the input's name.
    explicit B64Handle(const Bytes& b) : RowHandle(arc_format_base64, ARCTYPE_BASE64, b, "input.b64") {}
};

TEST(Base64File, OneUnnamedMember) {
    struct {
        Bytes file;
        int members;
    } cases[] = {{{}, 0}, {bytes_of("Q"), 1}, {bytes_of("Q2F0\n"), 1}};
    for (const auto& c : cases) {
        B64Handle t(c.file);
        EXPECT_EQ(t.list(), c.members) << c.file.size();
        // An empty file lists no member, so there is nothing to check in t.m. A lone "Q" does list
        // one, though it is less than a group.
        if (c.members) {
            EXPECT_STREQ(t.m.name, "");
            EXPECT_EQ(t.m.offset, 0u);
            // Only one: the next step finds the listing over.
            t.clear_member(host_ftell(t.h.file, t.ctx()));
            EXPECT_EQ(arc_format_base64.next_entry(&t.h, &t.m, 0), 0);
        }
    }
}

TEST(Base64File, Decodes) {
    struct {
        std::string text;
        int rc;
        std::string want;
    } cases[] = {
        {"Q2F0\r\nQ2F0\r\n", 0, "CatCat"},
        {"Q2F0Q2E=\n", 0, "CatCa"},
        // Ending inside a group was cut: it keeps what decoded.
        {"Q2F0Q2\n", ARCERR_UNEXPECTED_EOF, "CatC"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        B64Handle t(bytes_of(c.text));
        Bytes out;
        // Code and bytes are checked apart because a failure can still give output. In "Q2F0Q2"
        // the first group gives "Cat", and the two symbols left hold 12 bits, enough for one more
        // byte, "C".
        EXPECT_EQ(t.extract(&out), c.rc) << c.text;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.want) << c.text;
    }
}

class Base64Files : public ulmtest::ModuleTest {};

TEST_F(Base64Files, WholeFileThroughTheApi) {
    arc_handle_t* h = open_path(ulmtest::fixture("uue/data.b64"));
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    // Must stop the test here on a wrong count, since all[0] is read next.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_TRUE(all[0].bytes == ulmtest::fixture_bytes("uue/data.bin"));
}

std::string lines_of(size_t count, size_t width, char c = 'A') {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += std::string(width, c) + "\n";
    return s;
}

// The "AAA" endings leave a symbol count that is no multiple of four: 4 * 76 + 3 = 307. Such text
// passes only on its equal lines, and narrower lines need more of them: 4 at 76, 7 at 52, 23 at
// 40.
TEST(Base64Text, FileAndLineModes) {
    struct {
        std::string text;
        int mode;
        int want;
    } cases[] = {
        {lines_of(30, 76), B64TEXT_FILE, 1},
        // Enough equal lines for the first line's length pass; fewer fall
        // back to counting whole groups.
        {lines_of(3, 76) + "AAA\n", B64TEXT_FILE, 0},
        {lines_of(4, 76) + "AAA\n", B64TEXT_FILE, 1},
        {lines_of(6, 52) + "AAA\n", B64TEXT_FILE, 0},
        {lines_of(7, 52) + "AAA\n", B64TEXT_FILE, 1},
        {lines_of(22, 40) + "AAA\n", B64TEXT_FILE, 0},
        {lines_of(23, 40) + "AAA\n", B64TEXT_FILE, 1},
        {std::string(20, 'A') + " " + std::string(20, 'A') + "\n" + lines_of(30, 41), B64TEXT_FILE, 0},
        {"TV" + std::string(58, 'q') + "\n", B64TEXT_FILE, 1},
        // A short last line: whole groups and enough symbols.
        {lines_of(2, 60) + "AAAA\n", B64TEXT_FILE, 1},
        {lines_of(2, 60) + "AAA\n", B64TEXT_FILE, 0},
        {lines_of(1, 60) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n", B64TEXT_FILE, 1},
        {std::string(201, 'A') + "\n", B64TEXT_FILE, 0},
        // One long line, however many groups it holds, is no base64 file.
        {std::string(200, '0'), B64TEXT_FILE, 0},
        {std::string(200, '0'), B64TEXT_LINE, 1},
        {lines_of(4, 76) + std::string(1, '\0'), B64TEXT_FILE, 1},
        {std::string(60, 'A') + "!\n", B64TEXT_FILE, 0},
        {"Q2F0\nQ2F0\n", B64TEXT_LINE, 1},
        {"Q2F0", B64TEXT_LINE, 0},
    };
    for (const auto& c : cases) {
        Bytes b = bytes_of(c.text);
        // Binary-safe length comes from b.size(), so the case ending in a zero byte is passed
        // whole.
        EXPECT_EQ(mime_is_base64_text(b.data(), b.size(), c.mode), c.want)
            << c.text.substr(0, 80);
    }
}

}  // namespace
