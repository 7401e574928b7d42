/*
 * Checks the SAP CAR reader against archives that are built in memory, so the tests need no sample
 * files of the format. A test puts entries and blocks together with the writer's helpers, opens
 * the bytes through a Harness on arc_format_sapcar, then lists or extracts and compares names,
 * bytes and codes. Two kinds of result are kept apart: the end code says how the listing finished,
 * and a member's rc says how its extraction went. The tests build their own archives and harnesses
 * and share no state. The last test hands whole archives to the damage judge instead of a Harness.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/harness.h"
#include "packages/sapcar/sapcar.h"
#include "packages/sapcar/sapcar_writer.h"
#include "support/damage_judge.h"
#include "support/fuzz_seeds.h"

// A const at namespace scope is internal to its file unless declared extern. The declaration must
// also stay outside the unnamed namespace below, or it would name a different object and fail to
// link.
extern const arc_format_t arc_format_sapcar;

namespace {

using pkgtest::Harness;
using Bytes = std::vector<uint8_t>;
using namespace sapcar_writer;

// Built from the iterator pair rather than a C string, so zero bytes in the output survive the
// comparison.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Sapcar, Version201ListsAndExtracts) {
    std::string small = "hello, SAP CAR\n";
    std::string p1 = text(50000, 1), p2 = text(70000, 2), p3 = text(100, 3);
    // The k values 0, 3, 1 and 2 put all four first-byte forms of the LZH stream into one archive.
    // The member "stored" declares 6 bytes but its blocks decode to 6 + 5 = 11, and all 11 are
    // expected with rc 0, so the header's size must not cut extraction short. The name "../up.txt"
    // must come out as "up.txt".
    Bytes a = archive("CAR 2.01", {
        entry("RG", "a.txt", small.size(), true, blocks_201({small}, 0)),
        entry("DR", "dir", 0, true, ""),
        entry("RG", "dir/big.txt", p1.size() + p2.size() + p3.size(), true, blocks_201({p1, p2, p3}, 3)),
        entry("RG", "empty", 0, true, ""),
        entry("LK", "link", 0, true, ""),
        entry("SV", "../up.txt", small.size(), true, blocks_201({small}, 1), "user info"),
        entry("RG", "stored", 6, true, block("UD", "stored") + blocks_201({"+tail"}, 2, "stored")),
    });
    Harness hx(&arc_format_sapcar, a);
    // Starts at a value that differs from the expected 0, so an end code that is not filled in
    // fails the check.
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    // Must be an ASSERT: the loop below indexes want by the position in items, and a longer list
    // would read past its seven entries.
    ASSERT_EQ(items.size(), 7u);
    struct Want {
        const char* name;
        uint64_t kind;
        std::string bytes;
    };
    std::vector<Want> want = {
        {"a.txt", ARCKIND_FILE, small},      {"dir", ARCKIND_DIR, ""},
        {"dir/big.txt", ARCKIND_FILE, p1 + p2 + p3}, {"empty", ARCKIND_FILE, ""},
        {"link", ARCKIND_LINK, ""},          {"up.txt", ARCKIND_FILE, small},
        {"stored", ARCKIND_FILE, "stored+tail"},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(items[i].l.name(), want[i].name);
        EXPECT_EQ(items[i].l.m.kind, want[i].kind);
        EXPECT_EQ(items[i].rc, 0);
        EXPECT_EQ(str(items[i].bytes), want[i].bytes);
    }
    EXPECT_EQ(items[0].l.m.size, small.size());
    // "empty" has size 0 and is written with no blocks at all, so the next entry header follows
    // its name directly. A reader that looked for a block here would take that header for one.
    EXPECT_EQ(items[3].l.m.packed, 0u);
    EXPECT_EQ(items[3].l.m.fmt_value, 0u);
}

TEST(Sapcar, Version200OneStreamAcrossBlocks) {
    std::string data = text(90000, 7);
    // The compression header and the stream are joined first and then cut every 1000 bytes, so
    // only the first block starts with the header and the later ones carry on in mid-stream. "xyz"
    // fits in one 64-byte piece and is a lone ED block, which also shows that decoding starts
    // afresh for the second member.
    Bytes a = archive("CAR 2.00", {
        entry("RG", "one", data.size(), false, blocks_200(data, 1000)),
        entry("RG", "two", 3, false, blocks_200("xyz", 64)),
    });
    Harness hx(&arc_format_sapcar, a);
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].l.name(), "one");
    EXPECT_EQ(items[0].rc, 0);
    EXPECT_TRUE(str(items[0].bytes) == data);
    EXPECT_EQ(str(items[1].bytes), "xyz");
}

TEST(Sapcar, ListingFailures) {
    struct Case {
        const char* what;
        Bytes archive;
        // Members listed before the failure. The entry at fault is not counted, so the unknown
        // type in second place gives 1 and faults in a first entry give 0.
        size_t members;
        int end;
    };
    // Block faults belong here because they must show while listing, before anything is extracted.
    // The zero-length name uses 2.00 since entry() adds a NUL to 2.01 names, which would make the
    // stored length 1. The last case keeps 2 bytes of an entry header whose fixed part takes 34.
    std::vector<Case> cs = {
        {"version 2.02", archive("CAR 2.02", {entry("RG", "a", 1, true, blocks_201({"a"}))}), 0,
         ARCERR_UNSUPPORTED_VERSION},
        {"unknown entry type",
         archive("CAR 2.01", {entry("RG", "a", 1, true, blocks_201({"a"})), entry("ZZ", "b", 0, true, "")}), 1,
         ARCERR_BAD_HEADER},
        {"zero-length name", archive("CAR 2.00", {entry("RG", "", 0, false, "")}), 0, ARCERR_BAD_HEADER},
        {"zero-length block", archive("CAR 2.01", {entry("RG", "a", 1, true, block("DA", ""))}), 0,
         ARCERR_BAD_HEADER},
        {"blocks end without ED", archive("CAR 2.01", {entry("RG", "a", 1, true, block("DA", "xxxx") + "QQ")}), 0,
         ARCERR_BAD_FORMAT},
        {"no block where data belongs", archive("CAR 2.01", {entry("RG", "a", 1, true, "QQQQQQ")}), 0,
         ARCERR_BAD_FORMAT},
        {"cut inside an entry header", Bytes({'C', 'A', 'R', ' ', '2', '.', '0', '1', 'R', 'G'}), 0, ARCERR_READ},
    };
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        Harness hx(&arc_format_sapcar, c.archive);
        int end = -1;
        EXPECT_EQ(hx.list(&end).size(), c.members);
        EXPECT_EQ(end, c.end);
    }
}

TEST(Sapcar, ExtractionFailures) {
    std::string data = text(20000, 9);
    // The compression header fills indexes 0 to 7. Index 8 is the LZH form byte, holding k = 2 and
    // the first 4 bits of the deflate stream, so index 9 holds the 8 stream bits after those.
    std::string good = compression_header() + sap_lzh(data, 2);
    std::string corrupt = good;
    corrupt[9] = static_cast<char>(0xFF);  // an invalid block type right at the start
    struct Case {
        const char* what;
        std::string blocks;
        int64_t limit;
        int rc;
    };
    // The CRC is taken over the real data in these blocks, so a wrong checksum cannot be what
    // makes a case fail. compression_header(1) changes only the low nibble of byte 4, from 0x12 to
    // 0x11.
    std::vector<Case> cs = {
        {"algorithm nibble 1", block("ED", compression_header(1) + sap_lzh(data, 2), data), 0,
         ARCERR_UNSUPPORTED_METHOD},
        {"size limit", block("ED", good, data), 1000, ARCERR_SIZE_LIMIT},
        {"corrupt stream", block("ED", corrupt, data), 0, ARCERR_BAD_DATA},
    };
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        Harness hx(&arc_format_sapcar, archive("CAR 2.01", {entry("RG", "f", data.size(), true, c.blocks)}));
        auto all = hx.list();
        ASSERT_EQ(all.size(), 1u);
        // Set after the listing and before the extraction, so the limit is in force when the
        // member's bytes are decoded.
        hx.handle()->ctx.progress.limit = c.limit;
        Bytes out;
        EXPECT_EQ(hx.extract(all[0], &out), c.rc);
        if (c.limit) EXPECT_LE(out.size(), 32768u + static_cast<uint64_t>(c.limit));
    }
}

TEST(Sapcar, Version200StreamThatNeverEndsIsDamaged) {
    std::string s = compression_header() + sap_lzh(text(5000, 4), 2);
    s.resize(s.size() / 2);  // the stream stops in the middle; the ED block is its last
    // block() takes its length from the shortened stream, so the block structure is intact and the
    // member still lists. The missing end can only come to light while decoding.
    Harness hx(&arc_format_sapcar, archive("CAR 2.00", {entry("RG", "f", 5000, false, block("ED", s))}));
    auto all = hx.list();
    ASSERT_EQ(all.size(), 1u);
    Bytes out;
    EXPECT_EQ(hx.extract(all[0], &out), ARCERR_BAD_DATA);
}

TEST(Sapcar, FailedAllocationsEndCleanly) {
    Bytes a = archive("CAR 2.01", {entry("RG", "a.txt", 5, true, blocks_201({"hello"}))});
    // A fresh Harness for each n makes the nth allocation fail in a new run, so the failure point
    // moves through listing and extraction.
    for (uint64_t n = 1; n <= 6; ++n) {
        Harness hx(&arc_format_sapcar, a);
        hx.host().faults().fail_alloc_at = n;
        int end = -1;
        auto all = hx.list(&end);
        for (auto& l : all) {
            Bytes out;
            int rc = hx.extract(l, &out);
            // Both codes are right, because the failing allocation may fall in the listing, in
            // this extraction or beyond the last one made. If the listing gives no member, the
            // loop body does not run.
            EXPECT_TRUE(rc == 0 || rc == ARCERR_NO_MEMORY) << rc;
        }
    }
}

// The unix fuzz family's SAP CAR seeds (no free tool writes the format): 2.01
// with every entry type, LZH blocks of each first-byte form, a stored block
// and a name that climbs out; 2.00 with one stream cut across blocks. Each is
// read back as built.
TEST(Sapcar, FuzzSeedsReadAsBuilt) {
    const std::string small = "hello, SAP CAR\n", p1 = text(3000, 1), p2 = text(2500, 2), p3 = text(100, 3);
    const std::string one = text(6000, 7);
    struct Seed {
        const char* name;
        Bytes built;
        // One string per member in archive order, with "" for the directory, the empty file and
        // the link, so the indexes match those of the extracted items.
        std::vector<std::string> bytes;
    };
    const Seed seeds[] = {
        {"sapcar-201.car",
         archive("CAR 2.01", {entry("RG", "a.txt", small.size(), true, blocks_201({small}, 0)),
                              entry("DR", "dir", 0, true, ""),
                              entry("RG", "dir/three.txt", p1.size() + p2.size() + p3.size(), true,
                                    blocks_201({p1, p2, p3}, 3)),
                              entry("RG", "empty", 0, true, ""), entry("LK", "link", 0, true, ""),
                              entry("SV", "../up.txt", small.size(), true, blocks_201({small}, 1), "user info"),
                              entry("RG", "stored", 11, true,
                                    block("UD", "stored") + blocks_201({"+tail"}, 2, "stored"))}),
         {small, "", p1 + p2 + p3, "", "", small, "stored+tail"}},
        {"sapcar-200.car",
         archive("CAR 2.00", {entry("RG", "one", one.size(), false, blocks_200(one, 700)),
                              entry("RG", "two", 3, false, blocks_200("xyz", 64))}),
         {one, "xyz"}},
    };
    for (const Seed& s : seeds) {
        SCOPED_TRACE(s.name);
        // What is read is the result of fuzz_seed for this name, not s.built itself, so the checks
        // below hold for the seed as handed out.
        Harness hx(&arc_format_sapcar, ulmtest::fuzz_seed("unix", s.name, s.built));
        int end = -1;
        auto items = hx.extract_all(&end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(items.size(), s.bytes.size());
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_TRUE(items[i].rc == 0 && str(items[i].bytes) == s.bytes[i]) << i;
    }
}

// The CRC-32 after the "ED" block covers every byte the member decodes to:
// a member whose stored value differs comes out whole and answers 11 after
// its bytes, in either version and with stored bytes ahead of its streams;
// one whose value the file has lost answers the short read.
TEST(Sapcar, AChecksumThatDiffersIsToldAfterTheBytes) {
    const std::string data = text(40000, 5), p1 = text(30000, 6), p2 = text(500, 8);
    struct Case {
        const char* what;
        const char* magic;
        std::string blocks;
        std::string bytes;
    };
    const Case cases[] = {
        {"2.01, one block", "CAR 2.01", blocks_201({data}), data},
        {"2.01, three blocks", "CAR 2.01", blocks_201({p1, p2, data}), p1 + p2 + data},
        {"2.01, stored bytes first", "CAR 2.01", block("UD", "stored") + blocks_201({p2}, 2, "stored"), "stored" + p2},
        {"2.00, one stream across blocks", "CAR 2.00", blocks_200(data, 3000), data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Index 7 is the last character of "CAR 2.01" or "CAR 2.00". The flag must follow the
        // magic, as it decides whether entry() ends the name with a NUL.
        const bool v201 = c.magic[7] == '1';
        // Variant 0 leaves the blocks alone, 1 flips one bit of the stored CRC and 2 cuts the CRC
        // to two bytes. Both changes rely on the CRC being the last 4 bytes of the blocks, and the
        // cut also on this being the only entry, so that nothing follows it in the file.
        for (int variant = 0; variant < 3; ++variant) {
            std::string blocks = c.blocks;
            int want = ARCERR_OK;
            if (variant == 1) {
                blocks.back() = static_cast<char>(blocks.back() ^ 0x40);  // the CRC's top byte
                want = ARCERR_BAD_DATA;
            } else if (variant == 2) {
                blocks.resize(blocks.size() - 2);  // the file ends inside the CRC
                want = ARCERR_READ;
            }
            SCOPED_TRACE(variant);
            Bytes a = archive(c.magic, {entry("RG", "f", c.bytes.size(), v201, blocks)});
            Harness hx(&arc_format_sapcar, a);
            auto all = hx.list();
            // The member has to be listed in the cut variant too: losing part of the CRC is
            // reported by its extraction, not by hiding it.
            ASSERT_EQ(all.size(), 1u);
            Bytes out;
            EXPECT_EQ(hx.extract(all[0], &out), want);
            EXPECT_TRUE(str(out) == c.bytes);
        }
    }
}

// Adds nothing of its own; it gives these tests their suite name and the base's
// judge_damage_bytes.
class SapcarDamage : public ulmtest::DamageTest {};

// No tool of the format's is free, so the archive is put together here: a
// file of several blocks, a directory, a stored-then-compressed file, in
// each version. No flipped or cut copy may pass as whole.
TEST_F(SapcarDamage, NoDamagedCopyIsCalledWhole) {
    const std::string p1 = text(3000, 11), p2 = text(2000, 12), small = "hello, SAP CAR\n";
    const struct {
        const char* name;
        Bytes car;
    } cases[] = {
        {"v201.sar", archive("CAR 2.01", {entry("RG", "a.txt", small.size(), true, blocks_201({small})),
                                         entry("DR", "dir", 0, true, ""),
                                         entry("RG", "dir/b.txt", p1.size() + p2.size(), true, blocks_201({p1, p2})),
                                         entry("RG", "c", 6 + small.size(), true,
                                               block("UD", "stored") + blocks_201({small}, 1, "stored"))})},
        {"v200.sar", archive("CAR 2.00", {entry("RG", "one", p1.size(), false, blocks_200(p1, 500)),
                                         entry("RG", "two", small.size(), false, blocks_200(small, 64))})},
    };
    for (const auto& c : cases) {
        const ulmtest::DamageTally t = judge_damage_bytes(c.car, ARCTYPE_SAPCAR, c.name);
        // A judge that noticed no damage must not pass quietly, so at least one copy has to be
        // told as damaged before the check on copies called whole means anything.
        EXPECT_GT(t.told, 0) << c.name;
        ulmtest::expect_none_called_whole(t, c.name);
    }
}

}  // namespace
