#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "archives/arj/arj_probe.h"
#include "core/formats.h"
#include "support/bytes.h"
#include "support/hand_handle.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/pe_builder.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

struct ArjMember {
    std::string name = "f.txt";
    Bytes data;              // stored as it is unless `packed` bytes are given
    uint8_t version = 11, min_version = 1, host_os = 0, flags = 0, method = 0, type = 0;
    bool bad_crc = false;
};

void put(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes arj_header(const ArjMember& m, uint32_t packed) {
    Bytes basic;
    basic.push_back(30);  // first-header size
    basic.push_back(m.version);
    basic.push_back(m.min_version);
    basic.push_back(m.host_os);
    basic.push_back(m.flags);
    basic.push_back(m.method);
    basic.push_back(m.type);
    basic.push_back(0);
    put(basic, 0, 4);
    put(basic, packed, 4);
    put(basic, static_cast<uint32_t>(m.data.size()), 4);
    put(basic, 0, 4);
    put(basic, 0, 2);
    put(basic, 0, 2);
    put(basic, 0, 2);
    basic.insert(basic.end(), m.name.begin(), m.name.end());
    basic.push_back(0);
    basic.push_back(0);  // empty comment
    Bytes h = {0x60, 0xEA};
    put(h, static_cast<uint32_t>(basic.size()), 2);
    h.insert(h.end(), basic.begin(), basic.end());
    uint32_t crc = static_cast<uint32_t>(crc32(0, basic.data(), static_cast<uInt>(basic.size())));
    put(h, crc ^ (m.bad_crc ? 1u : 0u), 4);
    put(h, 0, 2);  // no extended headers
    return h;
}

Bytes arj_archive(const std::vector<ArjMember>& members) {
    ArjMember main;
    main.name = "x.arj";
    main.type = 2;
    Bytes a = arj_header(main, 0);
    for (const ArjMember& m : members) {
        a = concat(a, arj_header(m, static_cast<uint32_t>(m.data.size())));
        a = concat(a, m.data);
    }
    return concat(a, Bytes{0x60, 0xEA, 0, 0});
}

class Arj : public ModuleTest {};

TEST_F(Arj, FixturesOfEveryMethodExtractByteForByte) {
    for (const char* f : {"m0", "m1", "m2", "m3", "m4", "text"}) {
        SCOPED_TRACE(f);
        arc_handle_t* h = open_path(fixture(std::string("arj/") + f + ".arj"));
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_FALSE(all.empty());
        for (auto& x : all) {
            EXPECT_EQ(x.rc, 0) << x.member.name;
            EXPECT_EQ(x.bytes, fixture_bytes("arj/src/" + x.member.name)) << x.member.name;
        }
        close(h);
    }
}

// A volume set arj made (arj a -v10k, make.sh): each volume lists the pieces
// it holds. A piece of a file that goes on in the next volume, or began in
// the one before, comes out whole (arj packs each piece apart, with its own
// CRC-32) and answers 28, as a GNU tar volume's continued file does.
TEST_F(Arj, VolumePiecesAnswerMultiVolume) {
    const struct {
        const char* volume;
        std::vector<std::string> names;
    } volumes[] = {
        {"vol.arj", {"c.bin"}},           // goes on
        {"vol.a01", {"c.bin"}},           // began before and goes on
        {"vol.a02", {"c.bin", "a.txt"}},  // ends; a.txt compressed, goes on
        {"vol.a03", {"a.txt"}},           // ends
    };
    Bytes text;
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.volume);
        arc_handle_t* h = open_path(fixture(std::string("arj/") + v.volume));
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), v.names.size());
        for (size_t i = 0; i < all.size(); ++i) {
            const auto& x = all[i];
            EXPECT_EQ(x.member.name, v.names[i]);
            EXPECT_EQ(x.member.status, 0);
            EXPECT_EQ(x.rc, ARCERR_MULTI_VOLUME) << x.member.name;
            EXPECT_EQ(x.bytes.size(), x.member.size) << x.member.name;
            EXPECT_EQ(static_cast<uint32_t>(crc32(0, x.bytes.data(), static_cast<uInt>(x.bytes.size()))), x.member.crc)
                << x.member.name;
            if (x.member.name == "a.txt") text = concat(text, x.bytes);
        }
        close(h);
    }
    EXPECT_EQ(text, fixture_bytes("arj/src/a.txt"));
}

TEST_F(Arj, GarbledMembers) {
    arc_handle_t* h = open_path(fixture("arj/garbled.arj"));
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.flags & ARCFLAG_ENCRYPTED, ARCFLAG_ENCRYPTED);
    EXPECT_EQ(all[0].rc, ARCERR_ALL_ENCRYPTED);  // the first member
    EXPECT_EQ(all[1].rc, ARCERR_ENCRYPTED);
    EXPECT_TRUE(all[1].bytes.empty());
}

TEST_F(Arj, HandMadeMembers) {
    struct Case {
        const char* what;
        ArjMember m;
        int rc;
        Bytes bytes;
    };
    const Bytes high = {'a', 0xE1, 0x80, 'z'};
    const std::vector<Case> cases = {
        {"header CRC mismatch", ArjMember{.data = bytes_of("kept"), .bad_crc = true}, ARCERR_MALFORMED_HEADER,
         bytes_of("kept")},
        {"text from DOS", ArjMember{.data = high, .host_os = 0, .type = 1}, 0, Bytes{'a', 0x61, 0x00, 'z'}},
        {"text from Unix", ArjMember{.data = high, .host_os = 2, .type = 1}, 0, high},
        {"method 4 of version 1", ArjMember{.data = bytes_of("x"), .version = 1, .method = 4},
         ARCERR_UNSUPPORTED_METHOD, {}},
        {"method 5", ArjMember{.data = bytes_of("x"), .method = 5}, ARCERR_UNSUPPORTED_METHOD, {}},
        {"minimum version 4", ArjMember{.data = bytes_of("x"), .min_version = 4}, ARCERR_UNSUPPORTED_VERSION, {}},
        {"volume label", ArjMember{.data = bytes_of("x"), .type = 4}, ARCERR_UNSUPPORTED_VERSION, {}},
        {"method 1 stream cut short", ArjMember{.data = Bytes{0, 5, 0xFF}, .method = 1}, ARCERR_UNEXPECTED_EOF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(arj_archive({ArjMember{.data = bytes_of("first")}, c.m}), ARCTYPE_ARJ);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 2u);
        // A header that fails its CRC is listed with the warning its
        // extraction answers.
        EXPECT_EQ(all[1].member.status, c.m.bad_crc ? ARCERR_MALFORMED_HEADER : 0);
        EXPECT_EQ(all[1].rc, c.rc);
        EXPECT_EQ(all[1].bytes, c.bytes);
        close(h);
    }
}

TEST_F(Arj, SelfExtractorWithFalseMarksInItsStub) {
    PeSpec spec;
    Bytes exe = make_pe(spec);
    // 60 EA with a size above 2,600, and with a CRC that does not match.
    Bytes junk = {0x60, 0xEA, 0xFF, 0xFF, 0x60, 0xEA, 4, 0, 1, 2, 3, 4, 9, 9, 9, 9};
    exe = concat(exe, junk);
    exe.resize(20000, 0);
    Bytes sfx = concat(exe, fixture_bytes("arj/m4.arj"));
    EXPECT_EQ(detect_bytes(sfx), ARCTYPE_ARJ_SFX);
    arc_handle_t* h = open_bytes(sfx);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bytes, fixture_bytes("arj/src/a.txt"));
    EXPECT_EQ(list(h).size(), 2u);
}

// A self-extractor's stub need not be a DOS or Windows program: arj writes
// an ELF one on Unix (-je, -je1), and a stub of any other kind hides the
// archive no better. Its header is searched for as behind a program, within
// the same span from the file's start.
TEST_F(Arj, SelfExtractorsOfAnyStub) {
    const Bytes m4 = fixture_bytes("arj/m4.arj");
    const Bytes elf = bytes_of("\x7f" "ELF");
    struct Case {
        const char* what;
        Bytes file;
        int type;
    };
    const std::vector<Case> cases = {
        {"arj -je1", fixture_bytes("arj/sfx.exe"), ARCTYPE_ARJ_SFX},
        {"arj -je", fixture_bytes("arj/sfx-je.exe"), ARCTYPE_ARJ_SFX},
        {"a script", concat(bytes_of("#!/bin/sh\nexit 0\n"), m4), ARCTYPE_ARJ_SFX},
        {"at the span's end", concat(concat(elf, Bytes(ARJ_SFX_SPAN - 64 - elf.size(), 0)), m4), ARCTYPE_ARJ_SFX},
        {"past the span", concat(concat(elf, Bytes(ARJ_SFX_SPAN - elf.size(), 0)), m4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detect_bytes(c.file), c.type);
        if (!c.type) continue;
        arc_handle_t* h = open_bytes(c.file);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(all.size(), 2u);
        for (const auto& x : all) EXPECT_EQ(x.rc, 0) << x.member.name;
        close(h);
    }
}

TEST_F(Arj, TinyAndHeaderlessFiles) {
    struct Case {
        const char* what;
        Bytes bytes;
        int end;
    };
    const std::vector<Case> cases = {
        {"two bytes", Bytes{0x60, 0xEA}, 0},
        {"no header", Bytes(5000, 0x60), ARCERR_BAD_HEADER},
        // arj's archive cut inside its main header.
        {"cut in the main header", fixture_bytes("arj/cut_in_main_header.arj"), ARCERR_BAD_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(c.bytes, ARCTYPE_ARJ);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, c.end);
        close(h);
    }
}

TEST_F(Arj, PatoolSamples) {
    std::string t = cached("samples/patool/t.arj"), p = cached("samples/patool/p.arj");
    if (t.empty() || p.empty()) GTEST_SKIP() << "the patool samples are not in the cache";
    arc_handle_t* h = open_path(t);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(all[0].bytes, bytes_of("42"));
    close(h);
    h = open_path(p);
    ASSERT_NE(h, nullptr);
    all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_ALL_ENCRYPTED);
}

// Where the header after the one at `at` begins: behind its basic header,
// CRC-32, extended headers and compressed data.
size_t header_after(const Bytes& a, size_t at) {
    auto u16 = [&](size_t p) { return size_t(a[p]) | size_t(a[p + 1]) << 8; };
    const size_t basic = at + 4;
    size_t p = basic + u16(at + 2) + 4;
    while (u16(p) != 0) p += 2 + u16(p) + 4;
    p += 2;
    const bool main_header = at == 0;
    const size_t packed = main_header ? 0 : u16(basic + 12) | u16(basic + 14) << 16;
    return p + packed;
}

// The end mark is a header of size 0. One read where a file header stands
// (its size set to 0) passes over every member behind it, as `arj t` finds
// an error and 7zz warns of data after the end: bytes behind an end mark
// that hold this archive's headers end the listing with 8. arj's own
// archives stay whole with whatever it or others put behind them: padding,
// text, another archive, ARJ-PROTECT recovery data (which for so small an
// archive repeats its headers), and its self-extractor.
TEST_F(Arj, EndMarkWithHeadersBehind) {
    const Bytes m1 = fixture_bytes("arj/m1.arj"), text = fixture_bytes("arj/text.arj");
    auto zero_size = [](Bytes a, size_t header) {
        a[header + 2] = a[header + 3] = 0;
        return a;
    };
    const size_t m1_first = header_after(m1, 0), m1_second = header_after(m1, m1_first);
    struct Case {
        const char* what;
        Bytes file;
        uint32_t type;
        size_t members;
        int end;
    };
    const std::vector<Case> cases = {
        {"first of two headers", zero_size(m1, m1_first), ARCTYPE_ARJ, 0, ARCERR_BAD_HEADER},
        {"second of two headers", zero_size(m1, m1_second), ARCTYPE_ARJ, 1, ARCERR_BAD_HEADER},
        {"the only header", zero_size(text, header_after(text, 0)), ARCTYPE_ARJ, 0, ARCERR_BAD_HEADER},
        {"zeros behind", concat(m1, Bytes(1000, 0)), ARCTYPE_ARJ, 2, 0},
        {"text behind", concat(m1, bytes_of("a line of text after the archive\n")), ARCTYPE_ARJ, 2, 0},
        {"another archive behind", concat(m1, fixture_bytes("arj/m0.arj")), ARCTYPE_ARJ, 2, 0},
        {"recovery data", fixture_bytes("arj/protected.arj"), ARCTYPE_ARJ, 2, 0},
        {"arj's self-extractor", fixture_bytes("arj/sfx.exe"), ARCTYPE_ARJ_SFX, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(c.file, c.type);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(all.size(), c.members);
        EXPECT_EQ(end, c.end);
        for (const auto& x : all) EXPECT_EQ(x.rc, 0) << x.member.name;
        close(h);
    }
}

TEST(ArjListing, FollowsItsOwnOffset) {
    ArjMember one, two, three;
    one.name = "one";
    one.data = bytes_of("1");
    two.name = "two";
    two.data = bytes_of("22");
    three.name = "three";
    three.data = bytes_of("333");
    Bytes a = concat(Bytes(300, 'x'), arj_archive({one, two, three}));
    RowHandle t(arc_format_arj, ARCTYPE_ARJ_SFX, a, "a.exe");
    t.expect_listing_follows_own_offset();
    std::vector<uint8_t> out;
    EXPECT_EQ(t.extract(&out), 0);
    EXPECT_EQ(out, bytes_of("1"));
}

TEST(ArjCli, ExtractsLikeArj) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    if (!run_tool("command -v arj >/dev/null")) GTEST_SKIP() << "no arj";
    for (const char* f : {"m1", "m4"}) {
        std::string dir = temp_dir(), in = fixture(std::string("arj/") + f + ".arj");
        ASSERT_TRUE(run_tool("'" + cli_path() + "' list '" + in + "' >/dev/null"));
        ASSERT_TRUE(run_tool("'" + cli_path() + "' extract '" + in + "' '" + dir + "/ours' >/dev/null"));
        ASSERT_TRUE(run_tool("mkdir '" + dir + "/peer' && cd '" + dir + "/peer' && arj e -y '" + in + "' >/dev/null"));
        EXPECT_TRUE(run_tool("diff -r '" + dir + "/ours' '" + dir + "/peer' >/dev/null")) << f;
    }
}

class ArjDamage : public DamageTest {};

TEST_F(ArjDamage, NoDamagedCopyIsCalledWhole) {
    // Stored, the static-Huffman methods, method 4 and a text member.
    for (const char* rel : {"arj/m0.arj", "arj/m1.arj", "arj/m4.arj", "arj/text.arj"}) {
        const DamageTally t = judge_damage(rel, ARCTYPE_ARJ);
        expect_none_called_whole(t, rel);
    }
    const std::string sample = cached("samples/patool/t.arj");
    if (sample.empty()) {
        std::printf("the sample t.arj is not in the cache (set-up links it): left out\n");
        return;
    }
    const DamageTally t = judge_damage_bytes(read_file(sample), ARCTYPE_ARJ, "t.arj");
    expect_none_called_whole(t, "t.arj");
}


}  // namespace
}  // namespace ulmtest
