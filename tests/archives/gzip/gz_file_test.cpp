#include "archives/gzip/gz_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "archives/gzip/gzip_reader.h"
#include "support/bytes.h"
#include "support/hand_handle.h"
#include "support/deflate_raw.h"
#include "support/module_env.h"

namespace {

using ulmtest::Bytes;
using ulmtest::concat;
using ulmtest::HandHandle;

struct GzHandle : ulmtest::RowHandle {
    explicit GzHandle(const Bytes& b, const char* name = "input.gz") : RowHandle(arc_format_gz, ARCTYPE_GZ, b, name) {}
};

Bytes fx(const char* name) { return ulmtest::fixture_bytes(std::string("gzip/") + name); }

// A gzip member with the given flags and header fields.
Bytes gzip_member(const Bytes& data, uint8_t flags = 0, const std::string& name = "", uint8_t method = 8) {
    Bytes g = {0x1F, 0x8B, method, flags, 0, 0, 0, 0, 0, 3};
    if (flags & 4) g.insert(g.end(), {4, 0, 'A', 'B', 1, 2});  // one extra field
    if (flags & 8) {
        g.insert(g.end(), name.begin(), name.end());
        g.push_back(0);
    }
    if (flags & 16) g.insert(g.end(), {'h', 'i', 0});
    if (flags & 2) {
        const uint32_t hcrc = static_cast<uint32_t>(crc32(0, g.data(), static_cast<uInt>(g.size())));
        g.insert(g.end(), {static_cast<uint8_t>(hcrc), static_cast<uint8_t>(hcrc >> 8)});
    }
    const Bytes body = ulmtest::deflate_raw(data);
    EXPECT_FALSE(body.empty());  // zlib finished the stream
    g.insert(g.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    for (int i = 0; i < 4; ++i) g.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) g.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
    return g;
}

Bytes text(size_t n, uint32_t seed = 5) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>("abcdefgh \n"[(seed >> 16) % 10]);
    }
    return b;
}

TEST(GzFile, ListsNameSizesAndChecksum) {
    const Bytes part1 = fx("part1.txt");
    struct {
        const char* file;
        const char* archive;
        const char* name;
    } cases[] = {
        {"named.gz", "whatever.gz", "part1.txt"}, {"pigz.gz", "x.bin", "part1.txt"},
        {"noname.gz", "report.GZ", "report"},      {"noname.gz", "dir/logs.TGZ", "logs.tar"},
        {"noname.gz", "data.bin", ""},             {"noname.gz", "a-gz", "a"},
        {"noname.gz", ".gz", ""},                  {"noname.gz", "a\\..\\..\\x.gz", "x"},
    };
    for (const auto& c : cases) {
        GzHandle t(fx(c.file), c.archive);
        ASSERT_EQ(t.list(), 1) << c.file;
        EXPECT_STREQ(t.m.name, c.name) << c.archive;
        EXPECT_EQ(t.m.kind, uint64_t(ARCKIND_FILE));
        EXPECT_EQ(t.m.size, part1.size());
        EXPECT_EQ(t.m.crc, static_cast<uint32_t>(crc32(0, part1.data(), static_cast<uInt>(part1.size()))));
        EXPECT_GT(t.m.packed, 0u);
        EXPECT_EQ(t.status.last_error, 0u);
        // One member only.
        t.m = arc_member_t{};
        EXPECT_EQ(arc_format_gz.next_entry(&t.h, &t.m, 0), 0);
    }
}

TEST(GzFile, ExtractsLikeGzip) {
    const Bytes part1 = fx("part1.txt"), part2 = fx("part2.txt");
    struct {
        const char* file;
        int rc;
        Bytes want;  // empty: a prefix of part1
    } cases[] = {
        {"named.gz", ARCERR_OK, part1},
        {"pigz.gz", ARCERR_OK, part1},
        {"concat.gz", ARCERR_OK, concat(part1, part2)},
        {"trailing-zeros.gz", ARCERR_OK, part1},
        {"truncated.gz", ARCERR_UNEXPECTED_EOF, {}},
        {"truncated-trailer.gz", ARCERR_UNEXPECTED_EOF, {}},
        {"corrupt.gz", ARCERR_BAD_DATA, {}},
    };
    for (const auto& c : cases) {
        GzHandle t(fx(c.file));
        ASSERT_EQ(t.list(), 1) << c.file;
        Bytes out;
        EXPECT_EQ(t.extract(&out), c.rc) << c.file;
        if (!c.want.empty()) {
            EXPECT_TRUE(out == c.want) << c.file;
        } else {
            ASSERT_LE(out.size(), part1.size()) << c.file;
            if (c.rc == ARCERR_UNEXPECTED_EOF) {
                EXPECT_GT(out.size(), 0u);
                EXPECT_TRUE(std::equal(out.begin(), out.end(), part1.begin())) << c.file;
            }
        }
    }
    // The listed sizes of concatenated members are the last trailer's.
    GzHandle t(fx("concat.gz"));
    ASSERT_EQ(t.list(), 1);
    EXPECT_EQ(t.m.size, part2.size());
}

TEST(GzFile, HeaderFields) {
    const Bytes data = text(3000);
    // Every optional field at once.
    {
        GzHandle t(gzip_member(data, 2 | 4 | 8 | 16, "inner.txt"));
        ASSERT_EQ(t.list(), 1);
        EXPECT_STREQ(t.m.name, "inner.txt");
        Bytes out;
        EXPECT_EQ(t.extract(&out), ARCERR_OK);
        EXPECT_TRUE(out == data);
    }
    // A stored name that climbs out of the folder keeps only its safe tail;
    // one ending in '/' is a directory.
    {
        GzHandle t(gzip_member(data, 8, "../../etc/passwd"));
        ASSERT_EQ(t.list(), 1);
        EXPECT_STREQ(t.m.name, "etc/passwd");
        GzHandle d(gzip_member(data, 8, "dir/"));
        ASSERT_EQ(d.list(), 1);
        EXPECT_EQ(d.m.kind, uint64_t(ARCKIND_DIR));
    }
    // A name longer than the member's field is cut, and the data still found.
    {
        GzHandle t(gzip_member(data, 8, std::string(3000, 'n')));
        ASSERT_EQ(t.list(), 1);
        EXPECT_EQ(std::strlen(t.m.name), 1023u);
        EXPECT_EQ(t.m.size, data.size());
    }
    // The "encrypted" flag: listed, not extracted.
    {
        GzHandle t(gzip_member(data, 0x20));
        ASSERT_EQ(t.list(), 1);
        EXPECT_EQ(t.m.flags, uint32_t(ARCFLAG_ENCRYPTED));
        EXPECT_EQ(t.extract(nullptr), ARCERR_ENCRYPTED);
    }
    // Flag 64: listed, but not taken for gzip by the reader: the content is
    // the file itself.
    {
        const Bytes g = gzip_member(data, 0x40);
        GzHandle t(g);
        ASSERT_EQ(t.list(), 1);
        Bytes out;
        EXPECT_EQ(t.extract(&out), ARCERR_OK);
        EXPECT_TRUE(out == g);
    }
    // Method 9, a header cut short, and no gzip at all.
    {
        GzHandle t(gzip_member(data, 0, "", 9));
        EXPECT_EQ(t.list(), 0);
        EXPECT_EQ(t.status.last_error, ARCERR_UNSUPPORTED_VERSION);
        GzHandle s(Bytes{0x1F, 0x8B, 0x08});
        EXPECT_EQ(s.list(), 0);
        EXPECT_EQ(s.status.last_error, ARCERR_UNEXPECTED_EOF);
        GzHandle n(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
        EXPECT_EQ(n.list(), 0);
        EXPECT_EQ(n.status.last_error, 0u);
    }
}

TEST(GzFile, DamageAndJunk) {
    const Bytes data = text(200000);
    const Bytes g = gzip_member(data);
    // A first member that is bad from its first block is an error, not an
    // empty success.
    {
        Bytes bad = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        GzHandle t(bad);
        ASSERT_EQ(t.list(), 1);
        EXPECT_EQ(t.extract(nullptr), ARCERR_BAD_DATA);
    }
    // Junk after a member, that starts like gzip or not at all.
    for (const Bytes& junk : {Bytes{'x', 'y', 'z', 'z', 'y'}, Bytes{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x07, 0x07}}) {
        GzHandle t(concat(g, junk));
        ASSERT_EQ(t.list(), 1);
        Bytes out;
        const int rc = t.extract(&out);
        EXPECT_TRUE(out == data);
        EXPECT_TRUE(rc == ARCERR_OK || rc == ARCERR_UNEXPECTED_EOF) << rc;
    }
    // A second member cut short keeps both parts so far and answers 19.
    {
        const Bytes two = concat(g, gzip_member(text(50000, 9)));
        GzHandle t(Bytes(two.begin(), two.end() - 20));
        ASSERT_EQ(t.list(), 1);
        Bytes out;
        EXPECT_EQ(t.extract(&out), ARCERR_UNEXPECTED_EOF);
        EXPECT_GT(out.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }
    // Big members go through the reader's direct path; several of them.
    {
        const Bytes three = concat(concat(g, g), g);
        GzHandle t(three);
        ASSERT_EQ(t.list(), 1);
        Bytes out;
        EXPECT_EQ(t.extract(&out), ARCERR_OK);
        EXPECT_TRUE(out == concat(concat(data, data), data));
    }
}

TEST(GzFile, HostFailuresAndLimit) {
    const Bytes g = gzip_member(text(100000));
    {
        GzHandle t(g);
        ASSERT_EQ(t.list(), 1);
        t.h.ctx.progress.limit = 5000;
        EXPECT_EQ(t.extract(nullptr), ARCERR_SIZE_LIMIT);
    }
    {
        GzHandle t(g);
        ASSERT_EQ(t.list(), 1);
        t.host.faults().fail_write_at = 2;
        EXPECT_EQ(t.extract(nullptr), ARCERR_WRITE);
    }
    for (uint64_t n = 1; n <= 8; ++n) {
        GzHandle t(g);
        ASSERT_EQ(t.list(), 1);
        t.host.faults().fail_alloc_at = t.host.allocations() + n;
        const int rc = t.extract(nullptr);
        EXPECT_TRUE(rc == ARCERR_NO_MEMORY || rc == ARCERR_OK) << n << " " << rc;
    }
}

TEST(GzReader, ErrorAndClose) {
    EXPECT_EQ(gzr_error(nullptr), ARCERR_BAD_HANDLE);
    EXPECT_EQ(gzr_close(nullptr), ARCERR_BAD_HANDLE);
    HandHandle t(fx("truncated.gz"));
    gzr_state_t* st = gzr_open(t.h.file, t.ctx());
    ASSERT_NE(st, nullptr);
    Bytes buf(1 << 20);
    uint64_t total = 0, got;
    while ((got = gzr_read(st, buf.data(), buf.size())) > 0) total += got;
    EXPECT_GT(total, 0);
    EXPECT_EQ(gzr_error(st), ARCERR_UNEXPECTED_EOF);  // the input ended inside the member
    EXPECT_EQ(gzr_close(st), ARCERR_UNEXPECTED_EOF);
}

// The reader gives a gzip member's bytes, and a file that is no gzip as it
// stands, whether asked for a few bytes at a time (through its output
// buffer) or for more than the buffer holds at once.
TEST(GzReader, ReadsInPiecesOfAnySize) {
    const Bytes data = text(50000, 3);
    for (const bool gz : {true, false}) {
        for (const uint64_t piece : {uint64_t{7}, uint64_t{40000}}) {
            SCOPED_TRACE(std::string(gz ? "gzip" : "plain") + ", pieces of " + std::to_string(piece));
            HandHandle t(gz ? gzip_member(data) : data);
            gzr_state_t* st = gzr_open(t.h.file, t.ctx());
            ASSERT_NE(st, nullptr);
            Bytes got, buf(piece);
            for (uint64_t n; (n = gzr_read(st, buf.data(), piece)) > 0;)
                got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_EQ(got, data);
            EXPECT_EQ(gzr_close(st), ARCERR_OK);
        }
    }
}

}  // namespace
