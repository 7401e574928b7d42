/*
 * Builds compiled AutoIt and AutoHotkey scripts in memory and checks that the module detects,
 * lists and extracts them as they were built. A Writer turns entries into script data of version
 * 3, 5 or 6, and small helpers place that data behind a program image or pad it. The bytes are
 * then opened through the module and compared with the entries. The first tests need no module:
 * they hold the reader's fixed tables and key generators against separately written ones, on which
 * the layouts depend. Later tests cover damaged records, where the script is searched for, size
 * limits, the codes that end a listing, and the command line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "installers/autoit/au3.h"
#include "installers/autoit/au3_fixed.h"
#include "installers/autoit/au3_rng.h"
#include "installers/autoit/au3_writer.h"
#include "support/fuzz_seeds.h"
#include "support/module_env.h"
#include "support/pe_builder.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

using au3::Entry;
using au3::Packing;
using au3::Record;
using au3::Writer;
using Bytes = std::vector<uint8_t>;

// Versions 5 and 6 are built with this key of 16 bytes. The version 3 key below has another length
// and two bytes above 0x7F, which would turn negative if read as signed characters.
const Bytes kKey16 = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const Bytes kAhkKey = {'s', 'e', 'c', 'r', 'e', 't', 0xE9, 0x80};

// Gives 23 different byte values from seed upward, so 'a' yields a to w. The sequence repeats
// after 13 * 23 = 299 bytes, which leaves the packers matches to find in longer data.
Bytes text(size_t n, char seed) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(seed + (i * 7 + i / 13) % 23));
    return b;
}
// Yields 12 + 200 * 31 = 6212 bytes of nearly equal lines. FuzzSeedsListAsBuilt takes the first
// 1500, so it must not become shorter than that.
Bytes script_text() {
    std::string s = "; a script\r\n";
    for (int i = 0; i < 200; ++i) s += "MsgBox(0, \"Hello\", \"World " + std::to_string(i % 9) + "\")\r\n";
    return Bytes(s.begin(), s.end());
}

// A program image of two sections with the script data as its overlay.
Bytes program(const Bytes& overlay, ulmtest::PeSpec spec = {}) {
    // A spec with fewer than two sections gets these two, which lie end to end in the file: the
    // first from 0x200 to 0x400, the second up to 0x600. What is appended behind them is the
    // overlay.
    if (spec.sections.size() < 2)
        spec.sections = {PeSection{".text", 0x1000, 0x200, 0x200, 0x200}, PeSection{".data", 0x2000, 0x200, 0x400, 0x200}};
    Bytes b = make_pe(spec);
    b.insert(b.end(), overlay.begin(), overlay.end());
    return b;
}

// The AutoHotkey layout: its data behind the image and the marker's offset
// in the u32 8 bytes before the end.
Bytes ahk_program(const Writer& w, const std::vector<Entry>& entries) {
    Bytes b = program({});
    // Taken before the script is appended, so it is the offset at which the script data starts.
    const uint32_t m = uint32_t(b.size());
    Bytes s = w.script(entries);
    b.insert(b.end(), s.begin(), s.end());
    au3::put32(b, m);
    // Fills the last four bytes, which puts the offset written before it exactly 8 bytes from the
    // end.
    au3::put32(b, 0);
    return b;
}

// The search leaves the last 78 bytes of the data alone and needs a span of
// 122 bytes: tiny scripts get bytes behind their closing tag, as the
// interpreter's own data would follow them.
Bytes padded(Bytes b) {
    // 128 zeros exceed the needed span of 122 by themselves, so even an empty script is searched.
    // They also keep the 78 bytes left out of the search clear of the script.
    b.insert(b.end(), 128, 0);
    return b;
}

class Au3 : public ModuleTest {};

TEST(Au3Fixed, StoredFormsAreTheScrambledNames) {
    using namespace au3;
    const auto& F = AU3_FIXED;
    // The same name is stored in two forms: entry 0 is scrambled with the Mersenne Twister, entry
    // 1 with the rotate generator, each from its own seed.
    EXPECT_EQ(stored(F.tags_v56[0], 4), mt_scramble(bytes_of("FILE"), 0x16FA));
    EXPECT_EQ(stored(F.tags_v56[1], 4), rot_scramble(bytes_of("FILE"), 0x18EE));
    EXPECT_EQ(stored(F.tags_v3[1], 4), mt_scramble(bytes_of("AHK!"), 0x16FA));
    // The seed is the length of the name plus a constant, here 15 + 0xA25E = 0xA26D, so a name of
    // another length gets another key stream.
    EXPECT_EQ(stored(F.v3_script15, 15), mt_scramble(bytes_of(">AHK WITH ICON<"), 15 + 0xA25E));
    EXPECT_EQ(stored(F.v3_script19, 19), mt_scramble(bytes_of(">AUTOHOTKEY SCRIPT<"), 19 + 0xA25E));
    EXPECT_EQ(stored(F.v5_script15, 15), mt_scramble(bytes_of(">AUTOIT SCRIPT<"), 15 + 0xA25E));
    EXPECT_EQ(stored(F.v5_script23, 23), mt_scramble(bytes_of(">>>AUTOIT NO CMDLINE<<<"), 23 + 0xA25E));
    // Version 6 stores two bytes per character, but its seed counts characters: 38 bytes are
    // stored and 19 goes into the seed.
    EXPECT_EQ(stored(F.v6_script38, 38), rot_scramble(utf16_of(">>>AUTOIT SCRIPT<<<"), 19 + 0xB33F));
    EXPECT_EQ(F.rotate_multiplier, kRotateMultiplier);
    EXPECT_EQ(au3_stub_table_count(), 2u);
}

TEST(Au3Fixed, RotateGeneratorMatchesAnIndependentOne) {
    // Seeds 0 and 0xFFFFFFFF are the ends of the range, where the 32-bit arithmetic of the seeding
    // must wrap alike on both sides. Comparing every step shows where two streams part.
    for (uint32_t seed : {0u, 1u, 0x2477u, 0xFFFFFFFFu}) {
        au3_rng_t g;
        ASSERT_EQ(au3_rng_seed(&g, seed), ARCERR_OK);
        au3::RotateGen ref(seed);
        for (int k = 0; k < 1000; ++k) {
            uint32_t v = 0;
            ASSERT_EQ(au3_rng_next(&g, &v), ARCERR_OK);
            ASSERT_EQ(v, ref.next()) << seed << " step " << k;
        }
    }
    Bytes b = au3::bytes_of("some bytes to unscramble");
    Bytes s = au3::rot_scramble(b, 99);
    // Works in place. The key stream is combined by exclusive or, so running the same seed over
    // scrambled bytes restores them.
    ASSERT_EQ(au3_unscramble(s.data(), s.size(), 99, AU3_GEN_ROTATE), 0);
    EXPECT_EQ(s, b);
    s = au3::mt_scramble(b, 99);
    ASSERT_EQ(au3_unscramble(s.data(), s.size(), 99, AU3_GEN_MT), 0);
    EXPECT_EQ(s, b);
    // 5 names no generator and must be refused with a code of its own, just as a null state is
    // below.
    EXPECT_EQ(au3_unscramble(s.data(), s.size(), 99, 5), ARCERR_UNSUPPORTED_METHOD);
    EXPECT_EQ(au3_rng_seed(nullptr, 1), ARCERR_BAD_HANDLE);
}

TEST(Au3Fixed, MersenneTwisterReferenceOutput) {
    // The generator's published check value: the 10000th output from seed 5489.
    mt_ctx_t mt;
    ASSERT_EQ(mt_seed(&mt, 5489), 0);
    uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) v = mt_next32(&mt);
    EXPECT_EQ(v, 4123659995u);
}

struct ChainCase {
    const char* name;
    int version;
    // Has no effect for version 3, which is built as a program in either case.
    bool in_program;
    uint32_t type;
};

TEST_F(Au3, ListsAndExtractsEveryLayout) {
    const Bytes script = script_text();
    const Bytes a = text(40000, 'a'), b = text(3000, 'K'), c = text(700, '0');
    const ChainCase cases[] = {
        {"version 5, plain file", 5, false, ARCTYPE_AUTOIT},
        {"version 5, program", 5, true, ARCTYPE_AUTOIT},
        {"version 6, plain file", 6, false, ARCTYPE_AUTOIT},
        {"version 6, program", 6, true, ARCTYPE_AUTOIT},
        {"version 3, program", 3, true, ARCTYPE_AUTOHOTKEY},
    };
    for (const ChainCase& k : cases) {
        SCOPED_TRACE(k.name);
        Writer w(k.version, k.version == 3 ? kAhkKey : kKey16);
        // One entry for each kind of packing, with a script record at both ends and plain files
        // between. The fourth is the alternative script record, except in version 6, where the
        // ordinary one is used again.
        std::vector<Entry> entries = {
            {.record = Record::kScript, .name = "C:\\Users\\me\\hello.au3", .data = script, .packing = Packing::kLzss},
            {.record = Record::kFile, .name = "C:\\dist\\a.bin", .data = a, .packing = Packing::kJb01},
            {.record = Record::kFile, .name = "readme.txt", .data = b, .packing = Packing::kStored},
            {.record = k.version == 6 ? Record::kScript : Record::kScriptAlt, .name = "second", .data = c,
             .packing = Packing::kLzss},
        };
        Bytes file = k.version == 3 ? ahk_program(w, entries)
                     : k.in_program ? program(w.script(entries))
                                    : w.script(entries);
        EXPECT_EQ(detect_bytes(file), int(k.type));
        arc_handle_t* h = open_bytes(file);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), entries.size());
        // The drive is dropped from a full Windows path, so C:\dist\a.bin is listed as dist\a.bin,
        // with its backslashes kept.
        const char* names[] = {"Users\\me\\hello.au3", "dist\\a.bin", "readme.txt", "second"};
        for (size_t i = 0; i < all.size(); ++i) {
            const auto& m = all[i].member;
            EXPECT_EQ(all[i].rc, 0) << i;
            EXPECT_TRUE(all[i].bytes == entries[i].data) << i;
            EXPECT_EQ(m.size, entries[i].data.size()) << i;
            // Both kinds of script record are listed as scripts.
            EXPECT_EQ(m.kind, entries[i].record == Record::kFile ? uint32_t(ARCKIND_FILE) : uint32_t(ARCKIND_SCRIPT))
                << i;
            // Four members with different data all show the same value and still extract with 0,
            // so it is handed on as stored and extraction does not fail over it. Version 3 members
            // show 0.
            EXPECT_EQ(m.crc, k.version == 3 ? 0u : 0x12345678u) << i;
            if (i != 0) EXPECT_EQ(m.name, names[i]) << i;
        }
        close(h);
    }
}

TEST_F(Au3, NamesAreMadeSafeAndConvertedFromWindows1252) {
    Writer w(5, kKey16);
    // Three bytes of data make a script too small for the search, hence the padding.
    Bytes file = padded(w.script({{.name = "..\\..\\evil\xE9.txt", .data = {1, 2, 3}}}));
    arc_handle_t* h = open_bytes(file);
    ASSERT_NE(h, nullptr);
    int err = 0;
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    const arc_member_info_t* mi = api()->get_member_info(m);
    // The steps to parent folders are gone, but the byte 0xE9 stays as it was stored. The charset
    // field tells the caller how to read it.
    EXPECT_EQ(std::string(mi->name, mi->name_len), "evil\xE9.txt");
    EXPECT_STREQ(mi->charset, "WINDOWS-1252");
}

TEST_F(Au3, OddNamesAndRecords) {
    struct Case {
        const char* name;
        int version;
        Entry entry;
        int list_status;      // the member's listing status, or -1: no member
        int end_status;
        std::string want_name;
        int extract_rc;
    };
    const Bytes d = {9, 8, 7};
    // A bad name alone costs only the name: the member is still listed and its data extracts. A
    // length that cannot be true, 5000 for the name or 1 << 30 for the packed data, leaves no way
    // to find the next record, so it ends the listing without a member.
    const Case cases[] = {
        {"name length 1500 lists an empty name", 5, {.name = std::string(1500, 'n'), .data = d}, 0, 0, "", 0},
        {"name length 5000 breaks the chain", 5, {.name = "x", .data = d, .member_length = 5000}, -1, ARCERR_BAD_FORMAT,
         "", 0},
        {"a wide character empties the name", 6, {.name = "wide.txt", .data = d, .wide_name = true}, 0, 0, "", 0},
        {"version 6 name of 1100 characters", 6, {.name = std::string(1100, 'w'), .data = d}, 0, 0, "", 0},
        {"an unknown tag is listed with 100", 5, {.name = "tagged", .data = d, .bad_tag = true}, 100, 0, "tagged",
         0},
        {"unpacked beyond packed copies what is there", 5, {.name = "short", .data = d, .unpacked = 10}, 0, 0,
         "short", ARCERR_UNEXPECTED_EOF},
        {"packed beyond the file breaks the chain", 6, {.name = "big", .data = d, .packed = 1 << 30}, -1,
         ARCERR_BAD_FORMAT, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w(c.version, kKey16);
        Bytes file = padded(w.script({c.entry}));
        // The type is given, so what is judged is the listing and not the detection.
        arc_handle_t* h = open_bytes(file, ARCTYPE_AUTOIT);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        if (c.list_status < 0) {
            EXPECT_TRUE(all.empty());
        } else {
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].member.status, c.list_status);
            EXPECT_EQ(all[0].member.name, c.want_name);
            EXPECT_EQ(all[0].rc, c.extract_rc);
            // Holds for the short member too: 10 bytes are declared and 3 are there, so those 3
            // are delivered and the return code reports the early end.
            EXPECT_EQ(all[0].bytes, d);
        }
        EXPECT_EQ(end, c.end_status);
        close(h);
    }
}

TEST_F(Au3, AutoHotkeyRecords) {
    Writer w(3, kAhkKey);
    const Bytes s = script_text();
    // The encrypted record comes first to show that it does not stop the chain: the two behind it
    // must still be listed and extracted.
    Bytes file = ahk_program(w, {{.record = Record::kEncrypted, .name = "enc", .data = s},
                                 {.name = "odd", .data = {1, 2}, .bad_tag = true},
                                 {.record = Record::kScriptAlt, .name = "icon", .data = s, .packing = Packing::kJb01}});
    EXPECT_EQ(detect_bytes(file), int(ARCTYPE_AUTOHOTKEY));
    arc_handle_t* h = open_bytes(file);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].member.status, ARCERR_ENCRYPTED);
    EXPECT_EQ(all[0].member.flags, uint32_t(ARCFLAG_ENCRYPTED));
    EXPECT_EQ(all[0].member.kind, uint32_t(ARCKIND_SCRIPT));
    // Extraction gives the same code as the listing status and writes nothing.
    EXPECT_EQ(all[0].rc, ARCERR_ENCRYPTED);
    EXPECT_TRUE(all[0].bytes.empty());
    EXPECT_EQ(all[1].member.status, ARCERR_MALFORMED_HEADER);
    // A malformed header is reported in the status only; the two bytes still extract.
    EXPECT_EQ(all[1].bytes, (Bytes{1, 2}));
    EXPECT_EQ(all[2].member.kind, uint32_t(ARCKIND_SCRIPT));
    EXPECT_TRUE(all[2].bytes == s);
    EXPECT_EQ(end, 0);
}

TEST_F(Au3, AutoHotkeyTestLeavesAutoItMainScriptsToAutoIt) {
    // A marker-carrying file whose first record is the AutoIt main script.
    Writer w5(5, kKey16);
    Bytes rec = w5.record({.record = Record::kScript, .name = "x", .data = {1}});
    // Written by hand because the Writer would pair this marker with version 3 records: 16 marker
    // bytes, the version byte 3, the key length, then a version 5 record.
    Bytes body = au3::stored(AU3_FIXED.marker, 16);
    body.push_back(3);
    // The length is stored under an exclusive or with a constant, so a length of 0 is written as
    // that constant and the record follows at once, at 16 + 1 + 4 = 21.
    au3::put32(body, 0 ^ AU3_FIXED.key_length_xor);
    au3::append(body, rec);
    Bytes file = program({});
    const uint32_t m = uint32_t(file.size());
    au3::append(file, body);
    au3::put32(file, m);
    au3::put32(file, 0);
    EXPECT_NE(detect_bytes(file), int(ARCTYPE_AUTOHOTKEY));
    // The same with an ordinary first record is AutoHotkey; the marker is
    // also found at the overlay when the trailing u32 points nowhere.
    Writer w3(3, kAhkKey);
    Bytes ahk = ahk_program(w3, {{.name = "x", .data = {1}}});
    EXPECT_EQ(detect_bytes(ahk), int(ARCTYPE_AUTOHOTKEY));
    // The new pair becomes the last 8 bytes of the file. The good offset now lies 16 bytes before
    // the end, where it is not looked for, so only the overlay can lead to the marker.
    au3::put32(ahk, 0xFFFFFF00u);
    au3::put32(ahk, 0);
    EXPECT_EQ(detect_bytes(ahk), int(ARCTYPE_AUTOHOTKEY));
}

TEST_F(Au3, WhereTheTagIsLookedFor) {
    Writer w(6, kKey16);
    const Bytes s = w.script({{.name = "f", .data = text(200, 'q')}});
    // A plain file: the tag at offset 16 only.
    EXPECT_EQ(detect_bytes(s), int(ARCTYPE_AUTOIT));
    // Either type reads it as a version 6 script.
    for (uint32_t type : {ARCTYPE_AUTOIT, ARCTYPE_AUTOHOTKEY}) {
        arc_handle_t* h = open_bytes(s, type);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), 1u) << type;
        EXPECT_EQ(all[0].bytes, text(200, 'q'));
        close(h);
    }
    Bytes shifted = s;
    // One byte in front moves the tag from offset 16 to 17, which is enough to lose it in a plain
    // file.
    shifted.insert(shifted.begin(), 0);
    EXPECT_NE(detect_bytes(shifted), int(ARCTYPE_AUTOIT));
    int err = 0;
    arc_handle_t* h = open_bytes(shifted, ARCTYPE_AUTOIT, &err);
    // The open may refuse such a file or leave it to the listing; if it opens, the listing must be
    // empty and say why.
    if (h) {
        int end = 0;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_UNSUPPORTED_VERSION);
        close(h);
    }
    // An unknown stub: the tag is found in the first 334 bytes of the overlay only.
    Bytes pad(200, 0x11);
    pad.insert(pad.end(), s.begin(), s.end());
    // The tag lies 200 + 16 = 216 bytes into the overlay, inside the 334 that are searched. With
    // the 400 bytes of far it would lie at 416, outside them.
    EXPECT_EQ(detect_bytes(program(pad)), int(ARCTYPE_AUTOIT));
    Bytes far(400, 0x11);
    far.insert(far.end(), s.begin(), s.end());
    EXPECT_NE(detect_bytes(program(far)), int(ARCTYPE_AUTOIT));
    // ... but listing searches the whole overlay.
    h = open_bytes(program(far), ARCTYPE_AUTOIT);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(list(h).size(), 1u);
    close(h);
    // An overlay of 121 bytes is never searched.
    Bytes small(s.begin(), s.begin() + 121);
    EXPECT_NE(detect_bytes(program(small)), int(ARCTYPE_AUTOIT));
}

TEST_F(Au3, KnownStubIsSearchedWhole) {
    Writer w(5, kKey16);
    // 5000 bytes put the tag far past the first 334 of the overlay, so detection can succeed only
    // if the stub is recognised.
    Bytes far(5000, 0x22);
    au3::append(far, w.script({{.name = "f", .data = text(300, 'f')}}));
    PeSpec spec;
    spec.sections = {PeSection{".text", 0x1000, 0x57000, 0x200, 0x200}, PeSection{".data", 0x58000, 0x30000, 0x400, 0x30000}};
    Bytes file = program(far, spec);
    // The row (0x310, 0x4643300A, 0x30000, 0x89B60, 0x87CF0, 0x57000).
    pe_put(file, 64 + 8, 0x4643300A, 4);
    pe_put(file, 64 + 40, 0x87CF0, 4);
    pe_put(file, 64 + 120 + 8, 0x89B60, 4);
    pe_put(file, 64 + 120 + 12, 0x310, 4);
    EXPECT_EQ(detect_bytes(file), int(ARCTYPE_AUTOIT));
    // One field off by one and the row no longer matches, so the search falls back to its short
    // range and misses the tag.
    pe_put(file, 64 + 8, 0x4643300B, 4);
    EXPECT_NE(detect_bytes(file), int(ARCTYPE_AUTOIT));
}

TEST_F(Au3, ChainsAndLimits) {
    Writer w(5, kKey16);
    // The closing tag right behind the key: no members, no error.
    {
        arc_handle_t* h = open_bytes(padded(w.script({})), ARCTYPE_AUTOIT);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, 0);
        close(h);
    }
    // A chain cut inside a record, and one without its closing tag.
    {
        Bytes s = w.script({{.name = "a", .data = text(100, 'a')}, {.name = "b", .data = text(100, 'b')}});
        // Each cut is counted from the end, so the small ones damage the close of the chain and
        // 120 reaches past the whole 100 bytes of the second member's data.
        for (size_t cut : {size_t(8), size_t(30), size_t(60), size_t(120)}) {
            Bytes t(s.begin(), s.end() - cut);
            arc_handle_t* h = open_bytes(t, ARCTYPE_AUTOIT);
            ASSERT_NE(h, nullptr);
            int end = -1;
            auto members = list(h, &end);
            EXPECT_LE(members.size(), 2u) << cut;
            // Where the data stops decides which of the three codes is given, so any of them is
            // accepted, but a listing that ends without an error is not.
            EXPECT_TRUE(end == ARCERR_BAD_FORMAT || end == ARCERR_UNEXPECTED_EOF || end == ARCERR_READ) << cut << " " << end;
            close(h);
        }
    }
    // A stored member beyond the size limit writes exactly the limit.
    {
        arc_open_opts_t opts{};
        opts.version = 1;
        opts.size_limit = 1000;
        const Bytes big = text(5000, 'z');
        arc_handle_t* h = open_bytes(w.script({{.name = "s", .data = big}, {.name = "c", .data = big, .packing = Packing::kLzss}}),
                                     ARCTYPE_AUTOIT, nullptr, "input", &opts);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), 2u);
        // The limit counts for each member by itself: the stored and the packed one both give the
        // first 1000 of their 5000 bytes, and reaching it in the first does not keep the second
        // from extracting.
        for (const auto& e : all) {
            EXPECT_EQ(e.rc, ARCERR_SIZE_LIMIT);
            EXPECT_TRUE(e.bytes == Bytes(big.begin(), big.begin() + 1000));
        }
        close(h);
    }
    // Packed bytes that end before the decoded size: bad data after what decoded.
    {
        const Bytes data = text(4000, 'p');
        // Packed here only to learn the length; the entry below then declares half of it, so the
        // decoder runs out of input before it has 4000 bytes.
        Bytes body = au3::encode_lzss(data, "EA05");
        Entry e{.name = "cut", .data = data, .packing = Packing::kLzss, .packed = int64_t(body.size() / 2)};
        Bytes s = w.script({e});
        arc_handle_t* h = open_bytes(s, ARCTYPE_AUTOIT);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_GE(all.size(), 1u);
        EXPECT_EQ(all[0].rc, ARCERR_BAD_DATA);
        EXPECT_GT(all[0].bytes.size(), 0u);
        // What was decoded before the failure is kept and must be a true beginning of the data.
        EXPECT_TRUE(std::equal(all[0].bytes.begin(), all[0].bytes.end(), data.begin()));
        close(h);
    }
}

// What stops a listing is told by its code. (A chain that breaks, a record
// whose fields disagree, an encrypted member and packed bytes that end too
// soon are judged in OddNamesAndRecords, AutoHotkeyRecords and
// ChainsAndLimits.)
TEST_F(Au3, ListingsEndWithTheCodeOfWhatStoppedThem) {
    Writer w5(5, kKey16), long_key(3, Bytes(1025, 'k'));
    const Entry one{.name = "a", .data = text(100, 'a')};
    // Without a closing tag the reader expects another record behind the first. The 20 zeros added
    // below start one but are too few to hold it, so the listing gives one member and then reports
    // the early end.
    Bytes cut_after_one = program(w5.script({one}, false));
    cut_after_one.insert(cut_after_one.end(), 20, 0);
    const struct {
        const char* name;
        Bytes file;
        uint32_t type;
        size_t members;
        int end;
    } cases[] = {
        {"a whole chain", program(w5.script({one})), ARCTYPE_AUTOIT, 1, ARCERR_OK},
        {"a program without a script", padded(program({})), ARCTYPE_AUTOIT, 0, ARCERR_UNSUPPORTED_VERSION},
        {"a key longer than any script has", ahk_program(long_key, {one}), ARCTYPE_AUTOHOTKEY, 0, ARCERR_BAD_HEADER},
        {"the data ends inside the next record", cut_after_one, ARCTYPE_AUTOIT, 1, ARCERR_UNEXPECTED_EOF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arc_handle_t* h = open_bytes(c.file, c.type);
        // Every case opens, even the one without a script; the failure is told by the code that
        // ends the listing.
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_EQ(list(h, &end).size(), c.members);
        EXPECT_EQ(end, c.end);
        close(h);
    }
}

// The fuzz seeds of the scripts family: each layout in a program, with a
// script and files packed every way, small enough to mutate quickly.
TEST_F(Au3, FuzzSeedsListAsBuilt) {
    const Bytes full = script_text();
    const Bytes script(full.begin(), full.begin() + 1500);
    const Bytes a = text(2000, 'a'), b = text(300, 'K');
    const struct {
        const char* name;
        int version;
        uint32_t type;
    } seeds[] = {
        {"autoit-v5.exe", 5, ARCTYPE_AUTOIT},
        {"autoit-v6.exe", 6, ARCTYPE_AUTOIT},
        {"autohotkey-v3.exe", 3, ARCTYPE_AUTOHOTKEY},
    };
    for (const auto& k : seeds) {
        SCOPED_TRACE(k.name);
        Writer w(k.version, k.version == 3 ? kAhkKey : kKey16);
        const std::vector<Entry> entries = {
            {.record = Record::kScript, .name = "C:\\src\\main.au3", .data = script, .packing = Packing::kLzss},
            {.record = Record::kFile, .name = "a.bin", .data = a, .packing = Packing::kJb01},
            {.record = Record::kFile, .name = "b.txt", .data = b, .packing = Packing::kStored},
        };
        const Bytes built = k.version == 3 ? ahk_program(w, entries) : program(w.script(entries));
        // The checks below run on the bytes handed back here and not on those just built, so it is
        // the seed itself that is proved readable.
        const Bytes file = fuzz_seed("scripts", k.name, built);
        EXPECT_EQ(detect_bytes(file), int(k.type));
        arc_handle_t* h = open_bytes(file);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), entries.size());
        for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all[i].rc == 0 && all[i].bytes == entries[i].data) << i;
        close(h);
    }
}

TEST_F(Au3, CommandLineReachesTheFormat) {
    const std::string cli = cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli not built";
    Writer w(6, kKey16);
    const Bytes s = script_text();
    std::string dir = temp_dir();
    // The name has no extension that would give the format away, so it must be recognised from its
    // content.
    std::string path = dir + "/compiled.bin";
    write_file(path, w.script({{.record = Record::kScript, .name = "main.au3", .data = s, .packing = Packing::kLzss},
                              {.name = "sub\\data.txt", .data = text(100, 'd')}}));
    RunResult d = run_cli({"detect", path});
    EXPECT_NE(d.out.find("AutoIt"), std::string::npos) << d.out;
    RunResult l = run_cli({"list", path});
    EXPECT_EQ(l.status, 0) << l.err;
    // Only the last part of sub\data.txt is looked for, so the test does not depend on how the
    // folder separator is printed.
    EXPECT_NE(l.out.find("data.txt"), std::string::npos) << l.out;
    RunResult x = run_cli({"extract", path, dir + "/out"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(dir + "/out/main.au3"), s);
}

}  // namespace
}  // namespace ulmtest
