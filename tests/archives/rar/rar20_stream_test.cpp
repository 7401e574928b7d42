// The RAR 2.0 decoder through the module: streams made by the test-side
// writer (LZ and audio blocks, table changes, solid runs, damaged data),
// checked against the bytes the writer meant and, where unar is installed,
// against what unar makes of the same archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "archives/rar/rar_builder.h"
#include "abi.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using rartest::Bytes;
using rartest::Rar20Writer;
using rartest::Rar3Entry;

Rar3Entry packed_entry(const std::string& name, const Bytes& packed, const Bytes& plain, uint16_t flags = 0x8000) {
    Rar3Entry e;
    e.name = name;
    e.packed = packed;
    e.unpacked = plain.size();
    e.crc = rartest::crc32_of(plain);
    e.method = '3';
    e.unpack_version = 20;
    e.flags = flags;
    return e;
}

Bytes text_bytes(const char* s) { return Bytes(s, s + std::strlen(s)); }

// LZ data with every kind of match.
Rar20Writer lz_sample() {
    Rar20Writer w;
    w.lz_tables();
    for (char c : std::string("abcdefgh-abcdefgh")) w.literal(static_cast<uint8_t>(c));
    w.match(8, 9);          // "abcdefgh" again
    w.short_match(4);       // two bytes four back
    w.repeat_last();
    w.match(40, 17);        // a long overlapping copy
    w.old_distance(2, 5);   // the distance before the last one
    for (int i = 0; i < 300; ++i) w.literal(static_cast<uint8_t>(i * 7));
    w.match(258, 300);      // the longest plain match
    w.match(10, 0x2100);    // far distance: the length carries one more
    return w;
}

// Samples of two interleaved waves, one byte per channel step.
Bytes wave(uint32_t channels, uint32_t n) {
    Bytes b;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            b.push_back(static_cast<uint8_t>(128 + 100 * std::sin(i * (0.05 + 0.03 * c)) + (i % 7)));
    return b;
}

class Rar20Stream : public ulmtest::ModuleTest {
protected:
    // Extracts every member of the archive; the bytes and codes by index.
    std::vector<Extracted> all_of(const Bytes& archive) {
        int err = 0;
        arc_handle_t* h = open_bytes(archive, 0, &err, "t.rar");
        EXPECT_NE(h, nullptr) << err;
        if (!h) return {};
        auto out = extract_all(h);
        close(h);
        return out;
    }

    // What unar extracts from the archive's only member; empty without unar.
    Bytes peer(const Bytes& archive, const std::string& name) {
        if (!ulmtest::run_tool("command -v unar >/dev/null 2>&1")) return {};
        std::string dir = ulmtest::temp_dir();
        ulmtest::write_file(dir + "/t.rar", archive);
        if (!ulmtest::run_tool("cd '" + dir + "' && unar -q -o out t.rar >/dev/null 2>&1")) {
            ADD_FAILURE() << "unar could not extract the archive";
            return {};
        }
        return ulmtest::read_file(dir + "/out/" + name);
    }
};

TEST_F(Rar20Stream, LzMatchesOfEveryKind) {
    Rar20Writer w = lz_sample();
    Bytes archive = rartest::rar3_archive({packed_entry("lz.bin", w.finish(), w.plain())});
    auto all = all_of(archive);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(all[0].bytes, w.plain());
    Bytes other = peer(archive, "lz.bin");
    if (!other.empty()) EXPECT_EQ(other, w.plain()) << "unar reads the writer's stream otherwise";
}

TEST_F(Rar20Stream, AudioBlocksAndTableChangesInOneEntry) {
    struct {
        uint32_t channels;
        uint32_t samples;
    } cases[] = {{1, 500}, {2, 300}, {4, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        Rar20Writer w;
        w.lz_tables();
        for (char ch : std::string("head")) w.literal(static_cast<uint8_t>(ch));
        w.table_change();
        w.audio_tables(c.channels);
        for (uint8_t b : wave(c.channels, c.samples)) w.audio_byte(b);
        // Back to LZ in the middle of the entry, then audio again.
        w.table_change();
        w.lz_tables();
        w.match(4, 4);
        w.table_change();
        w.audio_tables(c.channels);
        for (uint8_t b : wave(c.channels, 40)) w.audio_byte(b);
        Bytes archive = rartest::rar3_archive({packed_entry("a.wav", w.finish(), w.plain())});
        auto all = all_of(archive);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].rc, 0);
        EXPECT_EQ(all[0].bytes, w.plain());
        Bytes other = peer(archive, "a.wav");
        if (!other.empty()) EXPECT_EQ(other, w.plain()) << "unar reads the writer's stream otherwise";
    }
}

// Three entries of one solid stream, the later ones reaching back into the
// earlier ones' bytes and going on with their tables and predictors.
struct SolidRun {
    Bytes archive;
    std::vector<Bytes> plain;
};

SolidRun solid_run() {
    Rar20Writer w;
    std::vector<Rar3Entry> entries;
    SolidRun run;
    w.lz_tables();
    for (char c : std::string("the first entry of a solid run")) w.literal(static_cast<uint8_t>(c));
    entries.push_back(packed_entry("one.txt", w.finish(), w.plain()));
    run.plain.push_back(w.plain());
    w.next_entry();
    w.match(30, 30);  // the first entry's bytes
    w.table_change();
    w.audio_tables(2);
    for (uint8_t b : wave(2, 100)) w.audio_byte(b);
    entries.push_back(packed_entry("two.wav", w.finish(), w.plain(), 0x8010));
    run.plain.push_back(w.plain());
    w.next_entry();
    for (uint8_t b : wave(2, 50)) w.audio_byte(b);
    entries.push_back(packed_entry("three.wav", w.finish(), w.plain(), 0x8010));
    run.plain.push_back(w.plain());
    run.archive = rartest::rar3_archive(entries, 0x08);
    return run;
}

TEST_F(Rar20Stream, SolidRunsInAnyOrder) {
    SolidRun run = solid_run();
    for (const std::vector<int>& order : {std::vector<int>{0, 1, 2}, {2, 1, 0}, {2, 0, 1}, {1, 1, 2}}) {
        int err = 0;
        arc_handle_t* h = open_bytes(run.archive, 0, &err, "s.rar");
        ASSERT_NE(h, nullptr);
        auto listed = list(h);
        ASSERT_EQ(listed.size(), 3u);
        for (const auto& m : listed) EXPECT_TRUE(m.flags & ARCFLAG_CACHE);
        for (int i : order) {
            SCOPED_TRACE(i);
            Bytes got;
            EXPECT_EQ(extract(h, i, &got), 0);
            EXPECT_EQ(got, run.plain[i]);
        }
        close(h);
    }
    Bytes other = peer(run.archive, "three.wav");
    if (!other.empty()) EXPECT_EQ(other, run.plain[2]);
}

TEST_F(Rar20Stream, DamagedDataEndsWithItsCode) {
    Rar20Writer w = lz_sample();
    const Bytes packed = w.finish();
    const Bytes& plain = w.plain();
    struct Case {
        const char* what;
        Bytes packed;
        uint64_t unpacked;
        int rc;
        size_t at_least;  // bytes that still come out
    } cases[] = {
        // The data ends before the entry's size: what decoded is kept.
        {"cut short", Bytes(packed.begin(), packed.begin() + packed.size() / 2), plain.size(), ARCERR_UNEXPECTED_EOF, 20},
        // More bytes than the header promises: the promised ones come out.
        {"longer than its size", packed, plain.size() - 100, ARCERR_BAD_DATA, plain.size() - 100},
        // A header that promises bytes and holds no data decodes nothing.
        {"no data", Bytes(), plain.size(), ARCERR_OPEN, 0},
        // Only the table block and zeros: bytes come out until the input ends.
        {"huge size", Bytes(packed.begin(), packed.begin() + 220), uint64_t(1) << 40, ARCERR_UNEXPECTED_EOF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rar3Entry e = packed_entry("d.bin", c.packed, plain);
        e.unpacked = c.unpacked;
        if (c.unpacked >> 32) {
            e.flags |= 0x100;  // a 64-bit size
        }
        Bytes archive;
        if (c.unpacked >> 32) {
            // The 64-bit form: high halves behind the attributes.
            Bytes h = rartest::rar3_archive({}, 0, false);
            Bytes body = rartest::rar3_entry(e);
            // Rebuild the header with the high halves in place.
            Bytes fixed(body.begin(), body.begin() + 32);
            fixed[5] = static_cast<uint8_t>(40 + e.name.size());
            fixed[6] = 0;
            for (int i = 0; i < 4; ++i) fixed.push_back(0);  // high packed
            uint32_t high = static_cast<uint32_t>(c.unpacked >> 32);
            for (int i = 0; i < 4; ++i) fixed.push_back(static_cast<uint8_t>(high >> (8 * i)));
            fixed.insert(fixed.end(), e.name.begin(), e.name.end());
            fixed.insert(fixed.end(), c.packed.begin(), c.packed.end());
            h.insert(h.end(), fixed.begin(), fixed.end());
            archive = h;
        } else {
            archive = rartest::rar3_archive({e});
        }
        auto all = all_of(archive);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].rc, c.rc);
        EXPECT_GE(all[0].bytes.size(), c.at_least);
        size_t n = std::min(all[0].bytes.size(), plain.size());
        if (c.rc != ARCERR_UNEXPECTED_EOF || c.unpacked == plain.size())
            EXPECT_TRUE(std::equal(all[0].bytes.begin(), all[0].bytes.begin() + n, plain.begin()));
    }
}

TEST_F(Rar20Stream, StoredEntriesAndTheirShortfalls) {
    Bytes data = text_bytes("stored bytes, as they are");
    Rar3Entry whole = rartest::rar3_stored("whole.txt", data);
    Rar3Entry short_one = rartest::rar3_stored("short.txt", Bytes(data.begin(), data.begin() + 10));
    short_one.unpacked = data.size();  // promises more than it holds
    Rar3Entry none = rartest::rar3_stored("none.txt", {});
    none.unpacked = 5;
    Rar3Entry empty = rartest::rar3_stored("empty.txt", {});
    Rar3Entry old15 = packed_entry("old.txt", Bytes(7, 0x55), data);
    old15.unpack_version = 15;
    auto all = all_of(rartest::rar3_archive({whole, short_one, none, empty, old15}));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(all[0].bytes, data);
    EXPECT_EQ(all[1].rc, ARCERR_READ);
    EXPECT_EQ(all[1].bytes, Bytes(data.begin(), data.begin() + 10));
    EXPECT_EQ(all[2].rc, ARCERR_BAD_HEADER);
    EXPECT_EQ(all[3].rc, 0);
    EXPECT_TRUE(all[3].bytes.empty());
    // RAR 1.5 data is a format of its own, not decoded here.
    EXPECT_EQ(all[4].rc, ARCERR_UNSUPPORTED_METHOD);
}

}  // namespace
