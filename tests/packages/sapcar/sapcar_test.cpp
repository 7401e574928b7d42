#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/abi.h"
#include "packages/harness.h"
#include "packages/sapcar/sapcar.h"

extern const arc_format_t arc_format_sapcar;

namespace {

using pkgtest::Harness;
using Bytes = std::vector<uint8_t>;

// ---- Writing SAP CAR archives ----------------------------------------------

std::string raw_deflate(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// SAP's LZH form of a deflate stream: a first byte holding k in its low two
// bits and the stream's first 6 - k bits above bit k + 1, then the rest of
// the stream shifted down by those bits.
std::string sap_lzh(const std::string& data, int k) {
    std::string d = raw_deflate(data);
    int nbits = 6 - k;
    uint8_t v = static_cast<uint8_t>(static_cast<uint8_t>(d[0]) & ((1 << nbits) - 1));
    std::string out(1, static_cast<char>((v << (k + 2)) | k));
    for (size_t i = 0; i < d.size(); ++i) {
        uint8_t lo = static_cast<uint8_t>(d[i]) >> nbits;
        uint8_t hi = i + 1 < d.size() ? static_cast<uint8_t>(static_cast<uint8_t>(d[i + 1]) << (8 - nbits)) : 0;
        out.push_back(static_cast<char>(lo | hi));
    }
    return out;
}

void le(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

std::string compression_header(uint8_t algorithm = 2) {
    std::string h(8, '\0');
    h[4] = static_cast<char>(0x10 | algorithm);
    return h;
}

std::string block(const char* type, const std::string& data) {
    std::string b(type, 2);
    le(b, data.size(), 4);
    b += data;
    if (std::string(type, 2) == "ED") b += "CSUM";
    return b;
}

std::string entry(const char* type, const std::string& name, uint64_t size, bool v201, const std::string& blocks,
                  const std::string& user = "") {
    std::string h(type, 2);
    le(h, 0100644, 4);
    le(h, size, 8);
    le(h, 0, 4);
    h.resize(30, '\0');
    le(h, user.size(), 2);
    std::string n = v201 ? name + std::string(1, '\0') : name;
    le(h, n.size(), 2);
    return h + n + user + blocks;
}

Bytes archive(const char* magic, const std::vector<std::string>& entries) {
    std::string a = magic;
    for (auto& e : entries) a += e;
    return Bytes(a.begin(), a.end());
}

std::string text(size_t n, uint32_t seed) {
    std::string s;
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>("abcdefgh \n"[(x >> 16) % 10]));
    }
    return s;
}

// 2.01: one compressed stream per block, each with its own header.
std::string blocks_201(const std::vector<std::string>& pieces, int k = 2) {
    std::string b;
    for (size_t i = 0; i < pieces.size(); ++i)
        b += block(i + 1 == pieces.size() ? "ED" : "DA", compression_header() + sap_lzh(pieces[i], k));
    return b;
}

// 2.00: one stream for the whole member, cut across blocks.
std::string blocks_200(const std::string& data, size_t cut) {
    std::string s = compression_header() + sap_lzh(data, 1);
    std::string b;
    for (size_t at = 0; at < s.size(); at += cut) {
        bool last = at + cut >= s.size();
        b += block(last ? "ED" : "DA", s.substr(at, cut));
    }
    return b;
}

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
        {"unknown entry type", archive("CAR 2.01", {entry("RG", "a", 1, true, blocks_201({"a"})), entry("ZZ", "b", 0, true, "")}),
         1, ARCERR_BAD_HEADER},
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

}  // namespace
