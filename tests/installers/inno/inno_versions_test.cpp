// Installers of a spread of version indices written by the test builder, each
// listed and extracted through the module and, up to 6.0.5, compared with
// innoextract's listing, test run and extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "abi.h"
#include "support/inno_builder.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

using namespace inno;

Bytes words(size_t n, uint32_t seed) {
    static const char* w[] = {"setup ", "file ", "inno ", "data ", "version ", "chunk ", "\r\n", "of ", "the "};
    Bytes b;
    uint32_t x = seed;
    while (b.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* s = w[(x >> 16) % 9];
        b.insert(b.end(), s, s + std::strlen(s));
    }
    b.resize(n);
    return b;
}

// Program-like bytes: calls and jumps with near operands (top byte 00 or FF),
// far ones, and noise, so every call conversion has work at step borders.
Bytes code(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        uint8_t r = uint8_t(x >> 24);
        if (r < 24) b[i] = 0xE8;
        else if (r < 32) b[i] = 0xE9;
        else if (r < 48) b[i] = 0x00;
        else if (r < 64) b[i] = 0xFF;
        else b[i] = uint8_t(x >> 13);
    }
    return b;
}

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool have_innoextract() { return run_tool("innoextract --version >/dev/null 2>&1"); }

struct Case {
    uint32_t index;
    uint32_t method;
    bool solid;
    bool filter;
    bool stored_member;  // one member whose chunk is stored as is
};

std::string label(const Case& c) { return "index " + std::to_string(c.index) + " method " + std::to_string(c.method); }

const Case kCases[] = {
    {3, kZlib, false, false, false},   {8, kBzip2, false, false, false},  {12, kZlib, false, false, false},
    {13, kZlib, false, false, false},  {20, kBzip2, true, false, false},  {21, kZlib, true, false, false},
    {30, kLzma, true, false, false},   {31, kLzma, true, false, false},   {33, kZlib, true, true, false},
    {39, kStored, false, true, false}, {64, kLzma, true, true, true},     {110, kBzip2, true, true, false},
    {25, kBzip2, true, false, false},  {38, kLzma, true, true, false},    {51, kZlib, true, true, true},
    {66, kLzma, true, true, false},    {89, kLzma2, true, true, false},   {104, kBzip2, true, false, true},
    {106, kStored, false, true, false}, {109, kLzma, false, true, false}, {111, kLzma2, true, true, true},
    {112, kZlib, true, true, true},    {120, kLzma, true, true, false},   {124, kLzma2, true, true, true},
};

// Program bytes whose call conversion below index 66 reads the same whether
// the operand state starts afresh at every step (as this reader does) or runs
// on across steps (as innoextract does): they differ where the step's last
// four bytes hold an E8 or E9 that is not the instruction cut by the step.
Bytes calm_code(size_t n, uint32_t v, uint32_t seed) {
    for (;; ++seed) {
        Bytes b = code(n, seed);
        if (v >= 66) return b;
        Bytes whole = b;
        encode_stream(whole.data(), whole.size(), 0);
        if (whole == encode_file_calls(v, b)) return b;
    }
}

Installer setup_for(const Case& c, bool calm = false) {
    Installer s;
    s.index = c.index;
    s.method = c.method;
    s.solid = c.solid;
    s.program = code(3000, 77);
    s.texts[0] = text("LICENSE TEXT");
    if (c.index == 106) s.languages = 1;  // what the probe of 5.5.0 (u) needs
    s.entries.push_back({"readme.txt", words(3000, c.index)});
    // Seed 33 cuts an instruction between steps below index 66.
    Entry tool{"bin\\tool.exe", calm ? calm_code(150000, c.index, c.index) : code(150000, 33)};
    tool.filter = c.filter;
    s.entries.push_back(tool);
    s.entries.push_back({"data\\one.bin", Bytes{0x42}});
    s.entries.push_back({"data\\empty.dat", Bytes{}});
    Entry more{"data\\words.txt", words(70000, c.index + 1)};
    more.new_chunk = c.solid && c.index >= 64;  // a second solid run
    s.entries.push_back(more);
    if (c.stored_member) {
        Entry raw{"raw.bin", code(5000, 3)};
        raw.stored = true;
        s.entries.push_back(raw);
    }
    return s;
}

class InnoVersions : public ModuleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(InnoVersions, ModuleExtractsEveryInput) {
    const Case& c = GetParam();
    Installer s = setup_for(c);
    Bytes file = s.build();
    arc_handle_t* h = open_bytes(file, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0) << label(c);
    std::map<std::string, const Extracted*> by_name;
    for (const auto& g : got) by_name[g.member.name] = &g;
    for (const Entry& e : s.entries) {
        auto it = by_name.find(e.name);
        ASSERT_NE(it, by_name.end()) << label(c) << ": " << e.name;
        EXPECT_EQ(it->second->rc, 0) << label(c) << ": " << e.name;
        EXPECT_TRUE(it->second->bytes == e.data) << label(c) << ": " << e.name;
        EXPECT_EQ(it->second->member.size, e.data.size());
        EXPECT_EQ(it->second->member.flags & 4u, e.stored || c.method == kStored ? 4u : 0u) << e.name;
    }
    // The setup program, undone from its call conversion, and the texts.
    bool program = false, license = false, code_member = false, dll = false;
    for (const auto& g : got) {
        if (g.bytes == s.program) program = true;
        if (g.bytes == s.dll && g.member.name.empty()) dll = true;
        if (g.bytes == s.texts[0] && g.member.kind == (ARCKIND_COMMENT | ARCKIND_SCRIPT)) license = true;
        if (g.member.name == "{embedded}\\CompiledCode.bin" && g.bytes == s.compiled_code) code_member = true;
    }
    EXPECT_TRUE(program) << label(c);
    EXPECT_TRUE(license) << label(c);
    EXPECT_EQ(code_member, c.index >= 12) << label(c);
    // The decompressor blob of the first header block.
    uint32_t v = c.index, m = c.method;
    EXPECT_EQ(dll, (m == kZlib && v >= 40) || m == kBzip2 || (m == kLzma && v == 30)) << label(c);
}

TEST_P(InnoVersions, InnoextractAgrees) {
    const Case& c = GetParam();
    if (c.index > 112) GTEST_SKIP() << "innoextract 1.9 reads versions up to 6.0.5";
    if (!have_innoextract()) GTEST_SKIP() << "innoextract is not installed";
    Installer s = setup_for(c, true);
    std::string dir = temp_dir();
    std::string path = dir + "/setup.exe";
    write_file(path, s.build());
    RunResult l = run_program({"innoextract", "-l", path});
    EXPECT_EQ(l.status, 0) << label(c) << "\n" << l.out << l.err;
    for (const Entry& e : s.entries)
        EXPECT_NE(l.out.find("\"" + slashes(e.name) + "\""), std::string::npos) << label(c) << ": " << e.name << "\n" << l.out;
    RunResult t = run_program({"innoextract", "-t", path});
    EXPECT_EQ(t.status, 0) << label(c) << "\n" << t.out << t.err;
    std::string out = dir + "/out";
    RunResult x = run_program({"innoextract", "-e", "-q", "-d", out, path});
    EXPECT_EQ(x.status, 0) << label(c) << "\n" << x.out << x.err;
    for (const Entry& e : s.entries)
        EXPECT_TRUE(read_file(out + "/" + slashes(e.name)) == e.data) << label(c) << ": " << e.name;
}

// A first header block whose compressed data ends a few bytes past a multiple
// of the decoder's 512 KiB input pieces: the records are decoded before the
// end of the data is taken in, and the second block still starts where the
// first one ends.
class InnoLongHeader : public ModuleTest {};

TEST_F(InnoLongHeader, SecondBlockStartsAtTheFirstOnesEnd) {
    for (uint32_t v : {51u, 111u}) {
        Installer s;
        s.index = v;
        s.method = v < 66 ? kZlib : kLzma;
        s.entries.push_back({"a.txt", words(100, 1)});
        Bytes noise(0x80000);  // incompressible: each byte adds one
        uint32_t x = 5;
        for (uint8_t& c : noise) x = x * 1103515245u + 12345u, c = uint8_t(x >> 16);
        // The data length of the first block, from its stored size (9-byte
        // form: 4 checksum bytes per 4096 data bytes).
        auto data_length = [&]() {
            InnoParts p = s.parts();
            uint64_t stored = uint64_t(p.setup_data[68]) | uint64_t(p.setup_data[69]) << 8 |
                              uint64_t(p.setup_data[70]) << 16 | uint64_t(p.setup_data[71]) << 24;
            return int64_t(stored - 4 * ((stored + 4099) / 4100));
        };
        const int64_t want = 0x80000 + 2;
        int64_t k = 0x7F000, len = 0;
        for (int i = 0; i < 20; ++i) {
            s.texts[1] = Bytes(noise.begin(), noise.begin() + k);
            len = data_length();
            if (len > 0x80000 && len <= 0x80000 + 4) break;
            k += want - len;
        }
        ASSERT_TRUE(len > 0x80000 && len <= 0x80000 + 4) << "index " << v << ": " << len;
        Bytes file = s.build();
        arc_handle_t* h = open_bytes(file, ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto got = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_FALSE(got.empty()) << "index " << v;
        EXPECT_EQ(got[0].member.name, "a.txt");
        EXPECT_EQ(got[0].bytes, s.entries[0].data);
        if (have_innoextract()) {
            std::string path = temp_dir() + "/setup.exe";
            write_file(path, file);
            EXPECT_EQ(run_program({"innoextract", "-t", "-q", path}).status, 0) << "index " << v;
        }
    }
}

// A setup program longer than one 0x7FFFB-byte step: an instruction cut by a
// step is completed before the step is converted back.
class InnoLongProgram : public ModuleTest {};

TEST_F(InnoLongProgram, EveryConversionAcrossSteps) {
    for (uint32_t v : {25u, 51u, 66u, 89u}) {
        Installer s;
        s.index = v;
        s.method = kZlib;
        s.entries.push_back({"a.txt", words(100, 1)});
        s.program = code(0x7FFFB * 2 + 1000, v);
        arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        auto got = extract_all(h);
        bool found = false;
        for (const auto& g : got) found |= g.rc == 0 && g.bytes == s.program;
        EXPECT_TRUE(found) << "index " << v;
        close(h);
    }
}

// The command line reaches the reader: a builder installer listed and
// extracted by ulm-cli.
TEST(InnoCli, ListsAndExtracts) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    Installer s = setup_for(Case{89, kLzma2, true, true, false});
    std::string dir = temp_dir();
    std::string path = dir + "/setup.exe";
    write_file(path, s.build());
    RunResult l = run_cli({"list", "--type", "39", path});
    EXPECT_EQ(l.status, 0) << l.err;
    for (const Entry& e : s.entries) EXPECT_NE(l.out.find(e.name), std::string::npos) << e.name << "\n" << l.out;
    RunResult x = run_cli({"extract", "--type", "39", path, dir + "/out"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_TRUE(read_file(dir + "/out/readme.txt") == s.entries[0].data);
}

INSTANTIATE_TEST_SUITE_P(Indices, InnoVersions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return "index" + std::to_string(i.param.index); });

}  // namespace
}  // namespace ulmtest
