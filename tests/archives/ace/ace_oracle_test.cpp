// Archives from the test-side writer, checked three ways: the outside reader
// tests them sound, lists them as this module does and extracts the same bytes.
// One of them is the old fuzz family's ACE seed.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "archives/ace/ace_builder.h"
#include "archives/ace/ace_oracle.h"
#include "abi.h"
#include "support/fuzz_seeds.h"
#include "support/module_env.h"

namespace {

using acetest::Bytes;
using acetest::Entry;
using acetest::Segment;

Bytes text_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"int ", "return ", "(x) ", "{\n", "}\n", "0x1F, ", "while ", "static "};
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 8];
        b.insert(b.end(), w, w + std::strlen(w));
        if (rng() % 13 == 0) b.push_back(uint8_t(rng()));
    }
    b.resize(n);
    return b;
}

Bytes code_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        uint32_t r = rng() % 10;
        if (r < 2) {
            b.push_back(r ? 0xE8 : 0xE9);
            uint32_t target = rng() % 4096;
            for (int k = 0; k < 4; ++k) b.push_back(uint8_t(target >> (8 * k)));
        } else {
            b.push_back(uint8_t("\x55\x8B\xEC\x83\xC4\x50\x6A\x00\xFF\x15"[rng() % 10]));
        }
    }
    // No opcode cut short at the end (the outside reader trips over one).
    b.resize(n);
    for (size_t i = n > 5 ? n - 5 : 0; i < n; ++i) b[i] = 0x90;
    return b;
}

Bytes table_like(size_t rows, uint32_t cols) {
    Bytes b;
    for (size_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) b.push_back(uint8_t(r * (c + 1) + c * 40));
    return b;
}

Entry stored(const std::string& name, const Bytes& data, uint16_t flags = 0x0001) {
    Entry e;
    e.name = name;
    e.data = data;
    e.flags = flags;
    return e;
}

Entry compressed(const std::string& name, const std::vector<Segment>& segs, const Bytes& dict_before = {},
                 uint16_t flags = 0x0001, const acetest::EncodeOptions& o = {}, Bytes* raw = nullptr) {
    Entry e;
    e.name = name;
    for (auto& s : segs) e.data.insert(e.data.end(), s.data.begin(), s.data.end());
    auto ms = acetest::encode_segments(segs, dict_before, o);
    e.packed = ms.packed;
    e.compression = segs.size() == 1 && segs[0].mode == 0 ? 1 : 2;
    e.flags = flags;
    if (raw) raw->insert(raw->end(), ms.raw.begin(), ms.raw.end());
    return e;
}

// The sample set: every member kind the writer makes, and a solid run.
struct Case {
    std::string name;
    Bytes archive;
    std::vector<Entry> entries;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    {
        std::vector<Entry> e = {stored("empty.txt", {}), stored("a.txt", text_like(3000, 1))};
        Entry dir;
        dir.name = "sub";
        dir.directory = true;
        dir.flags = 0x0001;
        e.insert(e.begin(), dir);
        e.push_back(stored("sub\\b.bin", code_like(40000, 2)));
        out.push_back({"stored", acetest::archive(e), e});
    }
    {
        Bytes runs(30000, 'x');
        Bytes mixed = text_like(40000, 3);
        std::vector<Entry> e = {
            compressed("runs.txt", {{0, 0, runs}}),
            compressed("text.txt", {{0, 0, mixed}}, {}, 0x0001, {.block_symbols = 3000}),
            compressed("one.txt", {{0, 0, Bytes(5, 'q')}}),
        };
        out.push_back({"lz77", acetest::archive(e), e});
    }
    {
        // Opcodes at the end of an EXE block: with four bytes behind them
        // they are converted, with fewer they go out as they are.
        Bytes with4 = code_like(9000, 6), with3 = code_like(3000, 12);
        with4.insert(with4.end(), {0xE8, 0x10, 0x20, 0x30, 0x40});
        with3.insert(with3.end(), {0xE8, 0x10, 0x20, 0x30});
        std::vector<Entry> e = {
            compressed("exe16.bin", {{2, 0, code_like(8000, 4)}, {0, 0, Bytes(50, 'k')}}),
            compressed("exe32.bin", {{0, 0, text_like(700, 5)}, {2, 1, with4}, {2, 1, with3}, {0, 0, text_like(900, 7)}}),
            compressed("delta.bin", {{1, 4, table_like(1000, 4)}, {1, 3, table_like(500, 3)}, {0, 0, text_like(100, 8)}}),
        };
        out.push_back({"blocked", acetest::archive(e), e});
    }
    {
        // A solid run: compressed, stored, compressed referring back to both.
        Bytes dict, part1 = text_like(20000, 9), part2 = text_like(5000, 10), part3 = part1;
        part3.insert(part3.end(), part2.begin(), part2.end());
        std::vector<Entry> e;
        e.push_back(compressed("s1.txt", {{0, 0, part1}}, dict, 0x8001, {}, &dict));
        e.push_back(stored("s2.txt", part2, 0x8001));
        dict.insert(dict.end(), part2.begin(), part2.end());
        e.push_back(compressed("s3.txt", {{0, 0, part3}}, dict, 0x8001, {}, &dict));
        e.push_back(compressed("s4.bin", {{2, 1, code_like(8000, 11)}}, dict, 0x8001, {}, &dict));
        out.push_back({"solid", acetest::archive(e, 0x8000), e});
    }
    return out;
}

class AceArchive : public ulmtest::ModuleTest {
protected:
    // The module lists the archive's entries as written and extracts their bytes.
    void expect_as_written(const Case& c) {
        auto* h = open_bytes(c.archive);
        ASSERT_NE(h, nullptr) << c.name;
        int end = -1;
        auto got = extract_all(h, &end);
        EXPECT_EQ(end, 0) << c.name;
        ASSERT_EQ(got.size(), c.entries.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            const Entry& e = c.entries[i];
            EXPECT_EQ(got[i].member.name, e.name);
            bool dir = e.directory || e.data.empty();
            EXPECT_EQ(got[i].member.kind, dir ? uint32_t(ARCKIND_DIR) : uint32_t(ARCKIND_FILE)) << e.name;
            if (dir) continue;
            EXPECT_EQ(got[i].rc, 0) << c.name << " " << e.name;
            EXPECT_EQ(got[i].member.size, e.data.size());
            EXPECT_EQ(got[i].member.crc, acetest::ace_crc(e.data));
            EXPECT_TRUE(got[i].bytes == e.data) << c.name << " " << e.name;
        }
        close(h);
    }
};

TEST_F(AceArchive, ListsAndExtractsWhatWasWritten) {
    for (const Case& c : cases()) expect_as_written(c);
}

TEST_F(AceArchive, ExtractsLikeTheOutsideReader) {
    if (acetest::oracle().empty()) GTEST_SKIP() << "python3 or the outside ACE reader is not present";
    for (const Case& c : cases()) {
        std::string dir = ulmtest::temp_dir();
        ulmtest::write_file(dir + "/in.ace", c.archive);
        ASSERT_TRUE(ulmtest::run_tool("mkdir -p " + dir + "/out"));
        acetest::oracle_text("-x -b -d " + dir + "/out " + dir + "/in.ace");
        std::string listed = acetest::oracle_text("-l " + dir + "/in.ace");
        std::string ours;
        auto* h = open_bytes(c.archive);
        ASSERT_NE(h, nullptr);
        for (const auto& x : extract_all(h)) {
            std::string rel = x.member.name;
            for (char& ch : rel)
                if (ch == '\\') ch = '/';
            ours += rel + "\n";
            if (x.member.kind != ARCKIND_FILE) continue;
            // Equal to what was written, so the outside reader decoded it as this module does.
            EXPECT_TRUE(ulmtest::read_file(dir + "/out/" + rel) == x.bytes) << c.name << " " << rel;
        }
        close(h);
        EXPECT_EQ(listed, ours) << c.name;
    }
}

TEST_F(AceArchive, FuzzSeedOfCompressedMembersReadsAsBuilt) {
    // The old fuzz family's ACE seed: the only ACE sample holds stored
    // members, and no free tool writes ACE. An LZ77 member of four blocks,
    // and a member of type 2 with EXE (32- and 16-bit), DELTA and plain
    // blocks; a few KiB in all.
    const std::vector<Entry> e = {
        compressed("text.txt", {{0, 0, text_like(2400, 21)}}, {}, 0x0001, {.block_symbols = 400}),
        compressed("blocks.bin", {{2, 1, code_like(900, 22)}, {2, 0, code_like(300, 23)}, {1, 3, table_like(120, 3)},
                                  {0, 0, text_like(300, 24)}}),
    };
    const Bytes seed = ulmtest::fuzz_seed("old", "ace-lz77-blocked.ace", acetest::archive(e));
    expect_as_written({"fuzz seed", seed, e});
    if (acetest::oracle().empty()) return;
    const std::string dir = ulmtest::temp_dir();
    ulmtest::write_file(dir + "/seed.ace", seed);
    EXPECT_TRUE(ulmtest::run_tool("python3 " + acetest::oracle() + " -t " + dir + "/seed.ace >/dev/null 2>&1"))
        << "the outside reader finds the seed damaged";
}

}  // namespace
