// ZIP members compressed with bzip2 (12), LZMA (14), XZ (95) and PPMd (98),
// through the module's operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/module_env.h"
#include "util/le.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ulmtest::fixture;
using ulmtest::read_file;

Bytes fx(const std::string& name) { return read_file(fixture("zip-methods/" + name)); }

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the first member's headers and data lie (archives made by 7-Zip:
// the first local header at 0, no archive comment).
struct FirstMember {
    size_t local = 0, central = 0, data = 0;
    explicit FirstMember(const Bytes& z) {
        data = 30 + rd_u16le(&z[26]) + rd_u16le(&z[28]);
        central = rd_u32le(&z[z.size() - 22 + 16]);
    }
    void set_csize(Bytes& z, uint32_t v) const {
        put32(z, local + 18, v);
        put32(z, central + 20, v);
    }
    void set_usize(Bytes& z, uint32_t v) const {
        put32(z, local + 22, v);
        put32(z, central + 24, v);
    }
    uint32_t csize(const Bytes& z) const { return rd_u32le(&z[local + 18]); }
};

class ZipOutsideMethods : public ulmtest::ModuleTest {
protected:
    std::vector<Extracted> run(const Bytes& zip, int* end = nullptr) {
        arc_handle_t* h = open_bytes(zip, 0, nullptr, "t.zip");
        EXPECT_NE(h, nullptr);
        if (!h) return {};
        auto all = extract_all(h, end);
        close(h);
        return all;
    }
    const Bytes a = fx("a.txt"), b = fx("b.bin");
};

TEST_F(ZipOutsideMethods, ArchivesOfBothMakers) {
    for (const char* f : {"7zz-bzip2.zip", "7zz-lzma.zip", "7zz-xz.zip", "7zz-ppmd.zip", "py-bzip2.zip",
                          "py-lzma.zip"}) {
        SCOPED_TRACE(f);
        int end = -1;
        const auto all = run(fx(f), &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].member.name, "a.txt");
        EXPECT_EQ(all[0].rc, 0);
        EXPECT_TRUE(all[0].bytes == a);
        EXPECT_EQ(all[1].rc, 0);
        EXPECT_TRUE(all[1].bytes == b);
    }
}

TEST_F(ZipOutsideMethods, DamagedCopies) {
    // A damaged stream fails as bad data; damaged PPMd data runs the model past
    // the member's packed bytes, and the read there fails.
    const struct {
        const char* method;
        int rc;
    } cases[] = {{"bzip2", ARCERR_BAD_DATA}, {"lzma", ARCERR_BAD_DATA}, {"xz", ARCERR_BAD_DATA}, {"ppmd", ARCERR_READ}};
    for (const auto& c : cases) {
        const char* m = c.method;
        SCOPED_TRACE(m);
        auto all = run(fx(std::string("7zz-") + m + "-corrupt.zip"));
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, c.rc);
        EXPECT_EQ(all[1].rc, 0);
        EXPECT_TRUE(all[1].bytes == b);
        all = run(fx(std::string("7zz-") + m + "-cut.zip"));
        for (const auto& e : all) {
            const Bytes& want = e.member.name == "a.txt" ? a : b;
            ASSERT_LE(e.bytes.size(), want.size());
            EXPECT_TRUE(e.rc != 0 || e.bytes == want);
        }
    }
}

// A PPMd member whose compressed size cannot even hold the parameter word
// answers at once, without reading the next member's bytes.
TEST_F(ZipOutsideMethods, PpmdTinyCompressedSize) {
    for (uint32_t csize : {0u, 1u}) {
        Bytes z = fx("7zz-ppmd.zip");
        FirstMember(z).set_csize(z, csize);
        const auto all = run(z);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, ARCERR_READ) << csize;
        EXPECT_TRUE(all[0].bytes.empty());
        EXPECT_EQ(all[1].rc, 0);
        EXPECT_TRUE(all[1].bytes == b);
    }
}

TEST_F(ZipOutsideMethods, PpmdParameterWord) {
    const Bytes base = fx("7zz-ppmd.zip");
    const FirstMember fm(base);
    const uint32_t w = rd_u16le(&base[fm.data]);
    struct {
        uint32_t word;
        int rc;  // -1: anything but a refusal of the parameters
    } cases[] = {
        {(w & 0x0FFF) | (2u << 12), ARCERR_UNSUPPORTED_METHOD},  // restore method 2
        {(w & 0x0FFF) | (3u << 12), ARCERR_BAD_FORMAT},
        {w & ~15u, ARCERR_BAD_FORMAT},                            // order field 0
        {(w & 0xF00F) | (65u << 4), ARCERR_UNSUPPORTED_VERSION},  // 66 MiB of model
        {(w & 0xF00F) | (64u << 4), -1},                          // 65 MiB: accepted
    };
    for (const auto& c : cases) {
        Bytes z = base;
        z[fm.data] = static_cast<uint8_t>(c.word);
        z[fm.data + 1] = static_cast<uint8_t>(c.word >> 8);
        const auto all = run(z);
        ASSERT_EQ(all.size(), 2u);
        if (c.rc >= 0)
            EXPECT_EQ(all[0].rc, c.rc) << std::hex << c.word;
        else
            EXPECT_TRUE(all[0].rc != ARCERR_UNSUPPORTED_VERSION && all[0].rc != ARCERR_BAD_FORMAT);
        EXPECT_EQ(all[1].rc, 0);
    }
}

// The piece LZMA writes as decoding ends counts against the size limit like
// every other piece.
TEST_F(ZipOutsideMethods, LzmaLastPieceIsCharged) {
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = 1000;
    arc_handle_t* h = open_bytes(fx("7zz-lzma.zip"), 0, nullptr, "t.zip", &opts);
    ASSERT_NE(h, nullptr);
    Bytes out;
    EXPECT_EQ(extract(h, 0, &out), ARCERR_SIZE_LIMIT);
    EXPECT_LE(out.size(), 1000u);
}

// A size limit met inside a bzip2 member ends it with ARCERR_SIZE_LIMIT
// after the bytes the limit lets through, whichever maker wrote it and
// wherever the limit falls in the drive's output window.
TEST_F(ZipOutsideMethods, Bzip2SizeLimit) {
    for (const char* f : {"7zz-bzip2.zip", "py-bzip2.zip"}) {
        for (int64_t limit : {1, 1000, 4095}) {
            SCOPED_TRACE(std::string(f) + " limit " + std::to_string(limit));
            arc_open_opts_t opts{};
            opts.version = 1;
            opts.size_limit = limit;
            arc_handle_t* h = open_bytes(fx(f), 0, nullptr, "t.zip", &opts);
            ASSERT_NE(h, nullptr);
            Bytes out;
            EXPECT_EQ(extract(h, 0, &out), ARCERR_SIZE_LIMIT);
            EXPECT_LE(out.size(), static_cast<size_t>(limit));
            EXPECT_TRUE(std::equal(out.begin(), out.end(), a.begin()));
            close(h);
        }
    }
}

TEST_F(ZipOutsideMethods, LzmaDictionary) {
    const Bytes base = fx("7zz-lzma.zip");
    const FirstMember fm(base);
    // A dictionary far larger than the member: allocated at the member's size.
    {
        Bytes z = base;
        put32(z, fm.data + 4 + 1, 0x40000000);
        const auto all = run(z);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, 0);
        EXPECT_TRUE(all[0].bytes == a);
        EXPECT_LT(host().peak_bytes(), 8u << 20);
    }
    // Past 65 MiB for a member that big: refused before decoding.
    {
        Bytes z = base;
        put32(z, fm.data + 4 + 1, 0x4100001);
        fm.set_usize(z, 0x5000000);
        const auto all = run(z);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, ARCERR_MEMORY_LIMIT);
        EXPECT_TRUE(all[0].bytes.empty());
    }
    // A properties size other than 5, and properties the SDK refuses.
    {
        Bytes z = base;
        z[fm.data + 2] = 4;
        EXPECT_EQ(run(z)[0].rc, ARCERR_UNSUPPORTED_VERSION);
        z = base;
        z[fm.data + 4] = 225;
        EXPECT_EQ(run(z)[0].rc, ARCERR_UNSUPPORTED_VERSION);
    }
}

TEST_F(ZipOutsideMethods, LzmaDataEndsEarly) {
    Bytes z = fx("7zz-lzma.zip");
    const FirstMember fm(z);
    fm.set_csize(z, fm.csize(z) / 2);
    const auto all = run(z);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_GT(all[0].bytes.size(), 0u);
    EXPECT_TRUE(std::equal(all[0].bytes.begin(), all[0].bytes.end(), a.begin()));
}

TEST_F(ZipOutsideMethods, MoreOutputThanDeclaredAndHeaderChecks) {
    // bzip2 decoding to more than the directory says: all of it, and 100.
    {
        Bytes z = fx("7zz-bzip2.zip");
        FirstMember(z).set_usize(z, 1000);
        const auto all = run(z);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, ARCERR_MALFORMED_HEADER);
        EXPECT_TRUE(all[0].bytes == a);
    }
    // An XZ member whose block header CRC does not match: all of it, and 100.
    {
        Bytes z = fx("7zz-xz.zip");
        const FirstMember fm(z);
        const size_t block = fm.data + 12;
        const size_t hs = (size_t(z[block]) + 1) * 4;
        z[block + hs - 1] ^= 0xFF;
        const auto all = run(z);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, ARCERR_MALFORMED_HEADER);
        EXPECT_TRUE(all[0].bytes == a);
    }
    // An XZ member whose block check does not match (its last byte, before
    // the index and the 12-byte footer, whose backward size gives the
    // index's length): all of it, and the data error.
    {
        Bytes z = fx("7zz-xz.zip");
        const FirstMember fm(z);
        const size_t end = fm.data + fm.csize(z);
        const size_t index = (size_t(rd_u32le(&z[end - 8])) + 1) * 4;
        z[end - 12 - index - 1] ^= 0x01;
        const auto all = run(z);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, ARCERR_BAD_DATA);
        EXPECT_TRUE(all[0].bytes == a);
    }
    // XZ data that does not fill the compressed size: the stream is short.
    {
        Bytes z = fx("7zz-xz.zip");
        const FirstMember fm(z);
        fm.set_csize(z, fm.csize(z) - 8);
        const auto all = run(z);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
    }
}

// Python's zipfile codes an empty member too: the range coder's first bytes
// and the end marker. It extracts empty and whole (7zz and Python agree);
// base refused it with 8. A stream that codes a byte under a directory that
// says the member is empty (7zz: "Data Error") delivers nothing and answers
// 100, as a bzip2 member with more output than its directory says does.
TEST_F(ZipOutsideMethods, AnEmptyLzmaMemberHoldsOnlyItsEndMarker) {
    int end = -1;
    auto all = run(fx("py-lzma-empty.zip"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.name, "empty.txt");
    EXPECT_EQ(all[0].member.packed, 19u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_TRUE(all[0].bytes.empty());
    EXPECT_EQ(all[1].rc, 0);
    EXPECT_TRUE(all[1].bytes == a);

    all = run(fx("py-lzma-byte-in-an-empty-member.zip"), &end);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_MALFORMED_HEADER);
    EXPECT_TRUE(all[0].bytes.empty());
}

// Bytes changed inside the members' data: every extraction ends with a code.
TEST_F(ZipOutsideMethods, DamagedDataEndsWithACode) {
    std::mt19937 rng(7);
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = 1 << 20;
    for (const char* f : {"7zz-bzip2.zip", "7zz-lzma.zip", "7zz-xz.zip", "7zz-ppmd.zip", "py-lzma.zip"}) {
        const Bytes base = fx(f);
        const size_t data = FirstMember(base).data;
        const size_t end = FirstMember(base).central;
        for (int i = 0; i < 200; ++i) {
            Bytes z = base;
            for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
                z[data + rng() % (end - data)] = static_cast<uint8_t>(rng());
            arc_handle_t* h = open_bytes(z, 0, nullptr, "t.zip", &opts);
            ASSERT_NE(h, nullptr);
            for (const auto& e : extract_all(h)) EXPECT_TRUE(ulmtest::IsModuleCode(e.rc));
            close(h);
        }
    }
}

}  // namespace
