#include "archives/szdd/szdd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/damage_judge.h"
#include "support/hand_handle.h"
#include "support/module_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct SzddHandle : ulmtest::RowHandle {
    explicit SzddHandle(const Bytes& b, const char* name = "readme.tx_")
        : RowHandle(arc_format_szdd, ARCTYPE_MSCOMPRESS, b, name) {}
};

Bytes fx(const char* name) { return ulmtest::fixture_bytes(std::string("szdd/") + name); }

// An SZDD file around hand-made LZSS data.
Bytes szdd(uint32_t size, const Bytes& data, uint8_t last = 0) {
    Bytes b = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', last};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(Szdd, NamesFromTheArchive) {
    struct {
        const char* archive;
        uint8_t last;
        const char* name;
    } cases[] = {
        {"SETUP.EX_", 'E', "SETUP.EXE"}, {"SETUP.EX_", 0, "SETUP.EX"}, {"dir/plain.dat", 'E', "plain.dat"},
        {"C:\\X\\A.DL_", 'L', "A.DLL"},  {"_", 'x', "x"},
    };
    for (const auto& c : cases) {
        Bytes f = fx("readme.tx_");
        f[9] = c.last;
        SzddHandle t(f, c.archive);
        ASSERT_EQ(t.list(), 1) << c.archive;
        EXPECT_STREQ(t.m.name, c.name);
        EXPECT_STREQ(t.m.converted.charset, "US-ASCII");
        EXPECT_EQ(t.m.converted.len, std::strlen(c.name));
        EXPECT_EQ(t.m.size, 10240u);
        EXPECT_EQ(t.m.packed, f.size());
        // One member only.
        t.clear_member(host_ftell(t.h.file, t.ctx()));
        EXPECT_EQ(arc_format_szdd.next_entry(&t.h, &t.m, 0), 0);
    }
    SzddHandle none(fx("readme.tx_"), nullptr);
    ASSERT_EQ(none.list(), 1);
    EXPECT_STREQ(none.m.name, "");
}

// A file taken as SZDD by its first four bytes whose header is cut short or
// has the rest of its magic wrong lists nothing and ends the listing with the
// header's error (mscompress's file, damaged by make.sh).
TEST(Szdd, DamagedHeaderEndsTheListingWithItsError) {
    for (const char* f : {"bad-magic.tx_", "cut-in-header.tx_"}) {
        SzddHandle t(fx(f));
        EXPECT_EQ(t.list(), 0) << f;
        EXPECT_EQ(t.status.last_error, ARCERR_BAD_HEADER) << f;
    }
}

TEST(Szdd, ExtractsLikeMsexpand) {
    const Bytes want = fx("readme.txt");
    SzddHandle t(fx("readme.tx_"));
    ASSERT_EQ(t.list(), 1);
    Bytes out;
    EXPECT_EQ(t.extract(&out), ARCERR_OK);
    EXPECT_TRUE(out == want);

    // Cut short: what decoded is kept and the member is short.
    SzddHandle cut(fx("truncated.tx_"));
    ASSERT_EQ(cut.list(), 1);
    EXPECT_EQ(cut.extract(&out), ARCERR_UNEXPECTED_EOF);
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), want.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin()));
}

TEST(Szdd, HandMadeData) {
    struct Case {
        const char* what;
        uint32_t size;
        Bytes data;
        int rc;
        std::string want;
    } cases[] = {
        // Three literals, then a copy of 4 bytes from window position 0,
        // never written: spaces.
        {"unwritten window", 7, {0x07, 'a', 'b', 'c', 0x00, 0x01}, ARCERR_OK, "abc    "},
        // A copy of the literals just written at 4080 (0xFF0): "abab".
        {"copy back", 7, {0x07, 'a', 'b', 'c', 0xF0, 0xF1}, ARCERR_OK, "abcabca"},
        {"empty member", 0, {0xFF, 'x', 'y'}, ARCERR_OK, ""},
        // The unpacked size ends decoding in the middle of a copy.
        {"limit inside a copy", 5, {0x07, 'a', 'b', 'c', 0xF0, 0xFF}, ARCERR_OK, "abcab"},
        {"cut between the two bytes of a copy", 10, {0x07, 'a', 'b', 'c', 0xF0}, ARCERR_UNEXPECTED_EOF, "abc"},
        {"cut at a control byte", 10, {0x07, 'a', 'b', 'c', 0xF0, 0xF0}, ARCERR_UNEXPECTED_EOF, "abcabc"},
    };
    for (const Case& c : cases) {
        SzddHandle t(szdd(c.size, c.data));
        ASSERT_EQ(t.list(), 1) << c.what;
        Bytes out;
        EXPECT_EQ(t.extract(&out), c.rc) << c.what;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.want) << c.what;
    }
}

TEST(Szdd, HostFailuresAndLimit) {
    {
        SzddHandle t(fx("readme.tx_"));
        ASSERT_EQ(t.list(), 1);
        t.h.ctx.progress.limit = 3000;
        EXPECT_EQ(t.extract(nullptr), ARCERR_SIZE_LIMIT);
    }
    {
        SzddHandle t(fx("readme.tx_"));
        ASSERT_EQ(t.list(), 1);
        t.host.faults().fail_write_at = 2;
        EXPECT_EQ(t.extract(nullptr), ARCERR_WRITE);
    }
    {
        SzddHandle t(fx("readme.tx_"));
        ASSERT_EQ(t.list(), 1);
        t.host.faults().fail_alloc_at = t.host.allocations() + 1;
        EXPECT_EQ(t.extract(nullptr), ARCERR_NO_MEMORY);
    }
    SzddHandle bad(fx("readme.tx_"));
    ASSERT_EQ(bad.list(), 1);
    SzddHandle other(Bytes(20, 'x'));
    other.m = bad.m;
    other.m.owner = &other.h;
    EXPECT_EQ(other.extract(nullptr), ARCERR_BAD_FORMAT);
}

class SzddDamage : public ulmtest::DamageTest {};

// Flips and cuts of mscompress's file: a damaged header and data that end
// before the member are told. SZDD holds no check of its data: a literal
// changed, or an unpacked size made smaller, gives other bytes nothing in the
// file can tell.
TEST_F(SzddDamage, NoDamagedCopyCalledWhole) {
    expect_damage_told("szdd/readme.tx_", ARCTYPE_MSCOMPRESS, {.bytes_unchecked = true});
}

}  // namespace
