#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/harness.h"
#include "packages/sapcar/sapcar.h"
#include "packages/sapcar/sapcar_writer.h"
#include "support/fuzz_seeds.h"

extern const arc_format_t arc_format_sapcar;

namespace {

using pkgtest::Harness;
using Bytes = std::vector<uint8_t>;
using namespace sapcar_writer;

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Sapcar, Version201ListsAndExtracts) {
    std::string small = "hello, SAP CAR\n";
    std::string p1 = text(50000, 1), p2 = text(70000, 2), p3 = text(100, 3);
    Bytes a = archive("CAR 2.01", {
        entry("RG", "a.txt", small.size(), true, blocks_201({small}, 0)),
        entry("DR", "dir", 0, true, ""),
        entry("RG", "dir/big.txt", p1.size() + p2.size() + p3.size(), true, blocks_201({p1, p2, p3}, 3)),
        entry("RG", "empty", 0, true, ""),
        entry("LK", "link", 0, true, ""),
        entry("SV", "../up.txt", small.size(), true, blocks_201({small}, 1), "user info"),
        entry("RG", "stored", 6, true, block("UD", "stored") + blocks_201({"+tail"})),
    });
    Harness hx(&arc_format_sapcar, a);
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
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
    EXPECT_EQ(items[3].l.m.packed, 0u);
    EXPECT_EQ(items[3].l.m.fmt_value, 0u);
}

TEST(Sapcar, Version200OneStreamAcrossBlocks) {
    std::string data = text(90000, 7);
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
        size_t members;
        int end;
    };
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
    std::string good = compression_header() + sap_lzh(data, 2);
    std::string corrupt = good;
    corrupt[9] = static_cast<char>(0xFF);  // an invalid block type right at the start
    struct Case {
        const char* what;
        std::string blocks;
        int64_t limit;
        int rc;
    };
    std::vector<Case> cs = {
        {"algorithm nibble 1", block("ED", compression_header(1) + sap_lzh(data, 2)), 0, ARCERR_UNSUPPORTED_METHOD},
        {"size limit", block("ED", good), 1000, ARCERR_SIZE_LIMIT},
        {"corrupt stream", block("ED", corrupt), 0, ARCERR_BAD_DATA},
    };
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        Harness hx(&arc_format_sapcar, archive("CAR 2.01", {entry("RG", "f", data.size(), true, c.blocks)}));
        auto all = hx.list();
        ASSERT_EQ(all.size(), 1u);
        hx.handle()->ctx.progress.limit = c.limit;
        Bytes out;
        EXPECT_EQ(hx.extract(all[0], &out), c.rc);
        if (c.limit) EXPECT_LE(out.size(), 32768u + static_cast<uint64_t>(c.limit));
    }
}

TEST(Sapcar, Version200StreamThatNeverEndsIsDamaged) {
    std::string s = compression_header() + sap_lzh(text(5000, 4), 2);
    s.resize(s.size() / 2);  // the stream stops in the middle; the ED block is its last
    Harness hx(&arc_format_sapcar, archive("CAR 2.00", {entry("RG", "f", 5000, false, block("ED", s))}));
    auto all = hx.list();
    ASSERT_EQ(all.size(), 1u);
    Bytes out;
    EXPECT_EQ(hx.extract(all[0], &out), ARCERR_BAD_DATA);
}

TEST(Sapcar, FailedAllocationsEndCleanly) {
    Bytes a = archive("CAR 2.01", {entry("RG", "a.txt", 5, true, blocks_201({"hello"}))});
    for (uint64_t n = 1; n <= 6; ++n) {
        Harness hx(&arc_format_sapcar, a);
        hx.host().faults().fail_alloc_at = n;
        int end = -1;
        auto all = hx.list(&end);
        for (auto& l : all) {
            Bytes out;
            int rc = hx.extract(l, &out);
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
                              entry("RG", "stored", 11, true, block("UD", "stored") + blocks_201({"+tail"}, 2))}),
         {small, "", p1 + p2 + p3, "", "", small, "stored+tail"}},
        {"sapcar-200.car",
         archive("CAR 2.00", {entry("RG", "one", one.size(), false, blocks_200(one, 700)),
                              entry("RG", "two", 3, false, blocks_200("xyz", 64))}),
         {one, "xyz"}},
    };
    for (const Seed& s : seeds) {
        SCOPED_TRACE(s.name);
        Harness hx(&arc_format_sapcar, ulmtest::fuzz_seed("unix", s.name, s.built));
        int end = -1;
        auto items = hx.extract_all(&end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(items.size(), s.bytes.size());
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_TRUE(items[i].rc == 0 && str(items[i].bytes) == s.bytes[i]) << i;
    }
}

}  // namespace
