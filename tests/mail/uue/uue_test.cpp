#include "mail/uue/uue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "mail/uue/uue_probe.h"
#include "support/probe_answers.h"
#include "support/bytes.h"
#include "support/damage_judge.h"
#include "support/hand_handle.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;

Bytes fx(const std::string& name) { return ulmtest::fixture_bytes("uue/" + name); }

struct UueHandle : ulmtest::RowHandle {
    explicit UueHandle(const Bytes& b) : RowHandle(arc_format_uue, ARCTYPE_UUE, b, "input.uue") {}
    // Every member of the listing: names, offsets, values.
    std::vector<arc_member_t> list_all() {
        std::vector<arc_member_t> all;
        int64_t pos = 0;
        for (int first = 1;; first = 0) {
            // As the frame does: the file and the status record at the
            // position after the previous member.
            clear_member(pos);
            status.position = static_cast<uint64_t>(pos);
            if (row().next_entry(&h, &m, first) != 1) break;
            all.push_back(m);
            pos = host_ftell(h.file, ctx());
        }
        return all;
    }
    const arc_format_t& row() { return arc_format_uue; }
};

class UueFiles : public ulmtest::ModuleTest {};

TEST_F(UueFiles, DecodeAsTheirToolsWrote) {
    const Bytes data = fx("data.bin"), note = fx("note.txt");
    struct {
        const char* file;
        std::vector<std::string> names;
        std::vector<Bytes> want;
    } cases[] = {
        {"classic.uue", {"data.bin"}, {data}},
        {"base64.uue", {"data.bin"}, {data}},
        {"note-base64.uue", {"note.txt"}, {note}},
        // The first block's base64 needs no padding: its "====" line ends it.
        {"two.uue", {"data.bin", "data.bin"}, {data, data}},
        {"xx.xxe", {"data.bin"}, {data}},
    };
    for (const auto& c : cases) {
        int err = -1;
        // A base64 block this short is too short for the scanner to be sure.
        const uint32_t type = std::string(c.file) == "note-base64.uue" ? uint32_t(ARCTYPE_UUE) : 0u;
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("uue/") + c.file), type, &err);
        ASSERT_NE(h, nullptr) << c.file << " " << err;
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), c.names.size()) << c.file;
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].member.name, c.names[i]) << c.file;
            EXPECT_EQ(all[i].rc, 0) << c.file;
            EXPECT_TRUE(all[i].bytes == c.want[i]) << c.file << " member " << i;
        }
        close(h);
    }
}

TEST_F(UueFiles, CutBeforeEndKeepsTheLinesThatCame) {
    arc_handle_t* h = open_path(ulmtest::fixture("uue/truncated.uue"), ARCTYPE_UUE);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
    const Bytes data = fx("data.bin");
    // Every whole line decoded; the cut line gives its count, zeros where
    // its characters are missing.
    ASSERT_GT(all[0].bytes.size(), 1000u);
    EXPECT_EQ(all[0].bytes.size() % 45, 0u);
    EXPECT_TRUE(std::equal(all[0].bytes.begin(), all[0].bytes.end() - 45, data.begin()));
}

// Base64 bodies cut at every offset of their last two lines, beside their
// peers: a begin-base64 block cut before its "====" line (uudecode: "Short
// file") and a Base64 file cut inside a group of four or its padding
// (base64 -d: "invalid input") answer 19 after the bytes that came; a
// Base64 file cut between groups is whole to both. The bytes are always
// the original's first ones.
TEST_F(UueFiles, CutBase64BodiesAreTold) {
    const bool peers = ulmtest::run_tool("command -v uudecode >/dev/null && command -v base64 >/dev/null");
    if (!peers) GTEST_SKIP() << "uudecode or base64 is not installed";
    struct {
        const char* file;
        uint32_t type;
        const char* original;
    } cases[] = {
        {"base64.uue", ARCTYPE_UUE, "data.bin"},   // no padding
        {"note-base64.uue", ARCTYPE_UUE, "note.txt"},
        {"data.b64", ARCTYPE_BASE64, "data.bin"},  // no padding
        {"note.b64", ARCTYPE_BASE64, "note.txt"},
    };
    const std::string dir = ulmtest::temp_dir();
    for (const auto& c : cases) {
        const Bytes whole = fx(c.file), original = fx(c.original);
        const std::string text(whole.begin(), whole.end());
        const size_t last_two = text.rfind('\n', text.rfind('\n', text.size() - 2) - 1) + 1;
        // From the first byte of the last lines on: a block cut right behind
        // its begin line holds no member.
        for (size_t len = last_two + 1; len < whole.size(); ++len) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(len));
            ulmtest::write_file(dir + "/cut", cut);
            const bool peer_whole =
                c.type == ARCTYPE_UUE
                    ? ulmtest::run_tool("cd '" + dir + "' && uudecode -o out cut >/dev/null 2>&1")
                    : ulmtest::run_tool("base64 -d '" + dir + "/cut' >/dev/null 2>&1");
            int err = 0;
            arc_handle_t* h = open_bytes(cut, c.type, &err, "cut");
            ASSERT_NE(h, nullptr) << c.file << " cut to " << len;
            auto all = extract_all(h);
            close(h);
            ASSERT_EQ(all.size(), 1u) << c.file << " cut to " << len;
            const Bytes& got = all[0].bytes;
            EXPECT_EQ(all[0].rc, peer_whole ? ARCERR_OK : ARCERR_UNEXPECTED_EOF) << c.file << " cut to " << len;
            ASSERT_LE(got.size(), original.size()) << c.file << " cut to " << len;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), original.begin())) << c.file << " cut to " << len;
            // A block is whole only with its end line, behind all its bytes.
            if (peer_whole && c.type == ARCTYPE_UUE) EXPECT_EQ(got.size(), original.size()) << c.file << " cut to " << len;
        }
    }
}

// A byte outside the alphabet in a begin-base64 block or a Base64 file is
// damage (uudecode and base64 -d refuse it): 11 after the bytes. A line
// ended CR LF is taken whole, as uudecode takes it (base64 -d refuses the CR:
// a file from another system is not damaged for it).
TEST_F(UueFiles, ForeignBytesInBase64AreDamage) {
    struct {
        const char* what;
        uint32_t type;
        std::string text;
        int rc;
    } cases[] = {
        {"block, a blank", ARCTYPE_UUE, "begin-base64 644 a\nYWJj ZGVm\n====\n", ARCERR_BAD_DATA},
        {"block, a star", ARCTYPE_UUE, "begin-base64 644 a\nYWJj*ZGVm\n====\n", ARCERR_BAD_DATA},
        {"block, 0x80", ARCTYPE_UUE, "begin-base64 644 a\nYWJj\x80ZGVm\n====\n", ARCERR_BAD_DATA},
        {"block, a lone =", ARCTYPE_UUE, "begin-base64 644 a\nYWJj=ZGVm\n====\n", ARCERR_BAD_DATA},
        {"block, end line inside a group", ARCTYPE_UUE, "begin-base64 644 a\nYWJjZG\n====\n", ARCERR_BAD_DATA},
        {"block, end line cut", ARCTYPE_UUE, "begin-base64 644 a\nYWJjZGVm\n==\n", ARCERR_UNEXPECTED_EOF},
        {"block, end line spoilt", ARCTYPE_UUE, "begin-base64 644 a\nYWJjZGVm\n=x==\n", ARCERR_BAD_DATA},
        {"block, CR LF", ARCTYPE_UUE, "begin-base64 644 a\r\nYWJj\r\nZGVm\r\n====\r\n", ARCERR_OK},
        {"block, padding then more lines", ARCTYPE_UUE, "begin-base64 644 a\nYWI=\nYw==\n====\n", ARCERR_OK},
        {"file, a blank", ARCTYPE_BASE64, "YWJj ZGVm\n", ARCERR_BAD_DATA},
        {"file, 0xFF", ARCTYPE_BASE64, "YWJj\xFFZGVm\n", ARCERR_BAD_DATA},
        {"file, a lone =", ARCTYPE_BASE64, "YWJj=ZGVm\n", ARCERR_BAD_DATA},
        {"file, CR LF", ARCTYPE_BASE64, "YWJj\r\nZGVm\r\n", ARCERR_OK},
    };
    for (const auto& c : cases) {
        int err = 0;
        arc_handle_t* h = open_bytes(bytes_of(c.text), c.type, &err, "in");
        ASSERT_NE(h, nullptr) << c.what;
        auto all = extract_all(h);
        close(h);
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0].rc, c.rc) << c.what;
        const std::string got(all[0].bytes.begin(), all[0].bytes.end());
        EXPECT_EQ(got.substr(0, 3), "abc") << c.what;  // the bytes before the damage
    }
}

// Damaged copies of the encoded files. A begin-base64 block and a classic
// block end at their end lines, so no cut copy is whole. A changed symbol
// gives other bytes no reader can tell (the forms keep no check), but a
// byte changed into none of the alphabet is told; a Base64 file cut
// between two groups of four is whole to base64 -d too.
class UueDamage : public ulmtest::DamageTest {};

TEST_F(UueDamage, CutsAndForeignBytesAreTold) {
    struct {
        const char* file;
        uint32_t type;
        bool cuts_told;
    } cases[] = {
        {"base64.uue", ARCTYPE_UUE, true},
        {"classic.uue", ARCTYPE_UUE, true},
        {"data.b64", ARCTYPE_BASE64, false},
    };
    for (const auto& c : cases) {
        ulmtest::DamagePlan cuts;
        cuts.flips = 0;
        cuts.cuts = 48;
        const auto cut_tally = judge_damage(std::string("uue/") + c.file, c.type, cuts);
        if (c.cuts_told) expect_none_called_whole(cut_tally, std::string(c.file) + " cut");
        else std::printf("%s cut: %d tried, %d told, %zu called whole\n", c.file, cut_tally.tried, cut_tally.told,
                         cut_tally.called_whole.size());
        ulmtest::DamagePlan flips;
        flips.cuts = 0;
        flips.flips = 96;
        flips.bytes_unchecked = true;
        expect_none_called_whole(judge_damage(std::string("uue/") + c.file, c.type, flips),
                                 std::string(c.file) + " flipped");
    }
}

TEST(UueListing, NamesAndOffsetsOfBeginLines) {
    struct {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"begin 644 a.txt\n#86)C\n`\nend\n", {"a.txt"}},
        // Mode of two or four digits: the name still starts at the fifth byte
        // after the blank.
        {"begin 0644 four.txt\n`\nend\n", {"four.txt"}},
        {"begin 64 xtwo.txt\n`\nend\n", {"two.txt"}},
        // No mode, the name after two blanks.
        {"begin  bare\n`\nend\n", {"bare"}},
        // A mode cut by the line end: no name, and nothing read past the line.
        {"begin 6\n`\nend\n", {""}},
        {"begin-base64 644 b.bin\nAAAA\n====\n", {"b.bin"}},
        // "begin" needs a blank after it.
        {"beginning of text\nbegin 600 c\n`\nend\n", {"c"}},
        // A hostile name is cut to what stays below the output folder.
        {"begin 644 ../../etc/passwd\n`\nend\n", {"etc/passwd"}},
        // A begin line that ends the file has no member.
        {"some text\nbegin 644 last", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        UueHandle t(bytes_of(c.text));
        auto all = t.list_all();
        ASSERT_EQ(all.size(), c.names.size()) << c.text;
        for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(std::string(all[i].name), c.names[i]) << c.text;
    }
    // Two blocks with one name: two members, each at its begin line.
    const std::string two = "x\nbegin 644 a.txt\n`\nend\nbegin-base64 644 a.txt\nAAAA\n====\n";
    UueHandle t(bytes_of(two));
    auto all = t.list_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].offset, 2u);
    EXPECT_EQ(all[0].fmt_value, uint64_t(UUE_CLASSIC));
    EXPECT_EQ(all[1].offset, two.find("begin-base64"));
    EXPECT_EQ(all[1].fmt_value, uint64_t(UUE_BASE64));
}

TEST(UueExtract, ClassicLines) {
    struct {
        std::string text;
        int rc;
        std::string want;
    } cases[] = {
        // "Cat" and the short last line: only the counted bytes.
        {"begin 644 a\n#0V%T\n`\nend\n", 0, "Cat"},
        {"begin 644 a\n\"0V%T\n`\nend\n", 0, "Ca"},
        // Trailing blanks stripped from a line read as zero bits.
        {"begin 644 z\n#\n`\nend\n", 0, std::string(3, '\0')},
        // Blank lines, and the line of a count of 0 with blanks behind it.
        {"begin 644 a\n\n  \n#0V%T\n` \nend\n", 0, "Cat"},
        // A line that is no data line, or whose count character disagrees
        // with the characters it holds, is damage: the block decodes on and
        // answers 11 at its end.
        {"begin 644 a\nthis is no data line at all, far too long for its count\n#0V%T\nend\n", ARCERR_BAD_DATA, "Cat"},
        {"begin 644 a\n#0V%T\n 0V%T\n`\nend\n", ARCERR_BAD_DATA, "Cat"},
        {"begin 644 a\n#0V%T\n!0V%T0V%T\n`\nend\n", ARCERR_BAD_DATA, "Cat"},
        {"begin 644 a\n#0V%T\nN0V%T\n`\nend\n", ARCERR_BAD_DATA, "Cat"},
        {"begin 644 a\n#0V%T\n#0Vat\n`\nend\n", ARCERR_BAD_DATA, std::string("CatC`\0", 6)},
        // One or two characters past the groups: a check character.
        {"begin 644 a\n#0V%TM\n`\nend\n", 0, "Cat"},
        // No "end": the bytes decoded stay, the answer says the file ended.
        {"begin 644 a\n#0V%T\n", ARCERR_UNEXPECTED_EOF, "Cat"},
        // Base64 ending in padding, and a base64 block cut inside a group
        // (before its end line).
        {"begin-base64 644 b\nQ2F0\n====\n", 0, "Cat"},
        {"begin-base64 644 b\nQ2F0Q2\n", ARCERR_UNEXPECTED_EOF, "CatC"},
        // CR-only line ends.
        {"begin 644 a\r#0V%T\r`\rend\r", 0, "Cat"},
    };
    for (const auto& c : cases) {
        UueHandle t(bytes_of(c.text));
        ASSERT_EQ(t.list(), 1) << c.text;
        Bytes out;
        EXPECT_EQ(t.extract(&out), c.rc) << c.text;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.want) << c.text;
    }
}

// Files of 1 to 4 of the blocks uuencode wrote (two classic, two
// begin-base64), in every order, each with or without its end line. Every
// block is a member holding its own bytes and nothing of the blocks after
// it: whole with its end line; without it, 11 where the next begin line
// starts, or 19 where the file ends.
TEST(UueExtract, BlocksWithAndWithoutEndInEveryOrder) {
    struct Block {
        std::string with_end, without_end;
        Bytes data;
        std::string name;
    };
    std::vector<Block> blocks;
    for (const char* name : {"block-a", "block-b", "block-c", "block-d"}) {
        const Bytes text = fx(std::string(name) + ".uue");
        Block b{std::string(text.begin(), text.end()), {}, fx(std::string(name) + ".bin"), std::string(name) + ".bin"};
        // The end line is the last: "end" or "====".
        const size_t last = b.with_end.rfind('\n', b.with_end.size() - 2);
        ASSERT_NE(last, std::string::npos) << name;
        b.without_end = b.with_end.substr(0, last + 1);
        blocks.push_back(b);
    }
    int files = 0;
    // Every ordered choice of 1 to 4 distinct blocks, and every way of
    // leaving out end lines.
    std::vector<size_t> order;
    std::vector<bool> used(blocks.size());
    std::function<void()> each_order = [&]() {
        if (!order.empty()) {
            for (uint32_t ends = 0; ends < (1u << order.size()); ++ends) {
                std::string text;
                for (size_t i = 0; i < order.size(); ++i)
                    text += (ends >> i & 1) ? blocks[order[i]].with_end : blocks[order[i]].without_end;
                UueHandle t(bytes_of(text));
                auto all = t.list_all();
                ASSERT_EQ(all.size(), order.size()) << text;
                for (size_t i = 0; i < order.size(); ++i) {
                    const Block& b = blocks[order[i]];
                    t.m = all[i];
                    Bytes out;
                    const int rc = t.extract(&out);
                    const int want = (ends >> i & 1) ? ARCERR_OK
                                     : i + 1 < order.size() ? ARCERR_BAD_DATA
                                                            : ARCERR_UNEXPECTED_EOF;
                    EXPECT_EQ(std::string(all[i].name), b.name) << text;
                    EXPECT_EQ(rc, want) << "member " << i << " of\n" << text;
                    EXPECT_TRUE(out == b.data) << "member " << i << " of\n" << text;
                }
                ++files;
            }
        }
        if (order.size() == blocks.size()) return;
        for (size_t k = 0; k < blocks.size(); ++k) {
            if (used[k]) continue;
            used[k] = true;
            order.push_back(k);
            each_order();
            order.pop_back();
            used[k] = false;
        }
    };
    each_order();
    EXPECT_EQ(files, 4 * 2 + 12 * 4 + 24 * 8 + 24 * 16);
}

// Count characters changed so that they disagree with the characters their
// lines hold: damage, after the bytes of the lines that agree.
TEST(UueExtract, CountCharactersThatDisagreeAreDamage) {
    struct {
        const char* file;
        size_t bytes;  // how many come
    } cases[] = {
        {"count-blank.uue", 3000 - 30},  // the last line: a count of 0 before its 36 characters
        {"count-low.uue", 3000 - 45},    // a line of 45 bytes says 3 and holds 60 characters
        {"xx-short.xxe", 3000},          // its last group lost: its three bytes read as zeros
    };
    for (const auto& c : cases) {
        UueHandle t(fx(c.file));
        ASSERT_EQ(t.list(), 1) << c.file;
        Bytes out;
        EXPECT_EQ(t.extract(&out), ARCERR_BAD_DATA) << c.file;
        ASSERT_EQ(out.size(), c.bytes) << c.file;
    }
}

TEST(UueExtract, LineEndsAtEveryPlaceOfTheReadBuffer) {
    // CR LF, LF and a lone CR end lines, and an empty line stands between
    // them. Shifting the text a byte at a time (a blank line of growing
    // length before it) puts each of these across the point where the
    // reader fills its buffer again (64 KiB on).
    const std::string unit = std::string("#0V%T\r\n") + "#0V%T\n" + "#0V%T\r" + "\r\n";
    std::string body;
    size_t cats = 0;
    while (body.size() < 70000) body += unit, cats += 3;
    for (size_t shift = 0; shift < unit.size(); ++shift) {
        const std::string text = "begin 644 a\n" + std::string(shift, ' ') + "\n" + body + "`\nend\n";
        UueHandle t(bytes_of(text));
        ASSERT_EQ(t.list(), 1) << shift;
        Bytes out;
        ASSERT_EQ(t.extract(&out), 0) << shift;
        std::string want;
        for (size_t i = 0; i < cats; ++i) want += "Cat";
        ASSERT_EQ(std::string(out.begin(), out.end()), want) << shift;
    }
}

TEST(UueExtract, XxBlocksUseTheirOwnAlphabet) {
    // "Cat" in xxencode: count '1' (3), groups from "+-0-9A-Za-z".
    UueHandle t(bytes_of("begin 644 x\n1Eq3o\n+\nend\n"));
    ASSERT_EQ(t.list(), 1);
    Bytes out;
    EXPECT_EQ(t.extract(&out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "Cat");
}

TEST(UueExtract, StopsAtTheSizeLimit) {
    UueHandle t(fx("classic.uue"));
    ASSERT_EQ(t.list(), 1);
    t.h.ctx.progress.limit = 1000;
    Bytes out;
    EXPECT_EQ(t.extract(&out), ARCERR_SIZE_LIMIT);
    EXPECT_LE(out.size(), 5000u);
}

TEST(UueBlockTest, TellsBlocksFromText) {
    struct {
        std::string after_begin;
        int want;
    } cases[] = {
        {" 644 a.txt\nM86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C\n`\nend\n", 1},
        {" 644 a.txt\nend\n", 0},
        {"  name\n#0V%T\n`\nend\n", 1},
        {" name\n#0V%T\n`\nend\n", 0},  // no mode needs two blanks
        {" 644 x\nhWh-Z1mQA1Vkyvh9DSAzIJVj77rfMWgHXy2nGzIR+8S+47mOsHgS-mwrvlu8r\n", 1},
        {" 644 x\nhello world this is prose\n", 0},
        {" 644 x\nMa\x01\x02\x03\nMb\x01\x02\nMc\x01\x02\n", 0},
        {"-base64 644 b\nQ2F0Q2F0\nQ2F0\n", 1},
        {"-base64 644 b\nnot base64 ! text\n", 0},
        {"ab", 0},
    };
    for (const auto& c : cases) {
        Bytes b = bytes_of(c.after_begin);
        EXPECT_EQ(uue_is_valid_block(b.data(), b.size()), c.want) << c.after_begin;
    }
    EXPECT_EQ(uue_is_valid_block(nullptr, 10), 0);

    // The scanner's test: "begin" at a line start within the first bytes.
    Bytes text = bytes_of("Subject: x\r\nbegin 644 a.txt\n#0V%T\n`\nend\n");
    EXPECT_EQ(uue_probe_at(text.data(), text.size()), ProbeAnswer::Yes);
    Bytes mid = bytes_of("Subject: x begin 644 a.txt\n#0V%T\n`\nend\n");
    EXPECT_EQ(uue_probe_at(mid.data(), mid.size()), ProbeAnswer::No);
}

TEST(UueBlockTest, ProbesAStream) {
    ulmtest::HandHandle t(bytes_of("xxxxBEGIN 644 a.txt\n#0V%T\n`\nend\n"));
    EXPECT_EQ(uue_probe_stream(t.h.file, 4, t.ctx()), 1);
    EXPECT_EQ(uue_probe_stream(t.h.file, 0, t.ctx()), 0);
    // Wherever the file stands, the offset given is probed.
    host_fseek(t.h.file, 0, 0, t.ctx());
    EXPECT_EQ(uue_probe_stream(t.h.file, 4, t.ctx()), 1);
    EXPECT_EQ(uue_probe_stream(t.h.file, uint64_t(1) << 63, t.ctx()), 0);
}

class UueDetect : public ulmtest::ModuleTest {};

TEST_F(UueDetect, FoundByTheScanner) {
    EXPECT_EQ(detect_path(ulmtest::fixture("uue/classic.uue")), int(ARCTYPE_UUE));
    EXPECT_EQ(detect_path(ulmtest::fixture("uue/two.uue")), int(ARCTYPE_UUE));
    EXPECT_EQ(detect_path(ulmtest::fixture("uue/xx.xxe")), int(ARCTYPE_UUE));
    EXPECT_EQ(detect_path(ulmtest::fixture("uue/data.b64")), int(ARCTYPE_BASE64));
}

TEST(UueCli, ListsAndExtracts) {
    const std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string dir = ulmtest::temp_dir();
    const std::string file = ulmtest::fixture("uue/two.uue");
    auto listing = ulmtest::tool_output(cli + " list '" + file + "'");
    EXPECT_NE(std::string(listing.begin(), listing.end()).find("data.bin"), std::string::npos);
    ASSERT_TRUE(ulmtest::run_tool(cli + " extract '" + file + "' '" + dir + "' >/dev/null"));
    EXPECT_TRUE(ulmtest::read_file(dir + "/data.bin") == fx("data.bin"));
}

}  // namespace
