#include "mail/binhex/binhex.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/binhex/binhex_probe.h"
#include "support/probe_answers.h"
#include "support/bytes.h"
#include "support/damage_judge.h"
#include "support/hand_handle.h"
#include "support/module_env.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;

Bytes fx(const std::string& name) { return ulmtest::fixture_bytes("binhex/" + name); }

struct HqxHandle : ulmtest::RowHandle {
    explicit HqxHandle(const Bytes& b) : RowHandle(arc_format_binhex, ARCTYPE_BINHEX, b, "input.hqx") {}
};

class BinHexFiles : public ulmtest::ModuleTest {};

TEST_F(BinHexFiles, DataForkDecodedAndChecked) {
    const Bytes runs = fx("runs.bin");
    struct {
        const char* file;
        const char* name;
        int rc;
        Bytes want;
    } cases[] = {
        {"runs.hqx", "runs.bin", 0, runs},
        {"preamble.hqx", "runs.bin", 0, runs},
        {"empty.hqx", "empty.bin", 0, {}},
        // The resource fork is not listed, but its CRC is checked: a
        // resource byte or the stored CRC changed (hexbin: "CRC mismatch")
        // fails the data fork written whole before it.
        {"forks.hqx", "both", 0, ulmtest::fixture_bytes("macbinary/data-fork.bin")},
        {"rsrc-byte.hqx", "both", ARCERR_FILE_CRC, ulmtest::fixture_bytes("macbinary/data-fork.bin")},
        {"rsrc-crc.hqx", "both", ARCERR_FILE_CRC, ulmtest::fixture_bytes("macbinary/data-fork.bin")},
        {"bad-crc.hqx", "runs.bin", ARCERR_FILE_CRC, {}},
        {"truncated.hqx", "runs.bin", ARCERR_UNEXPECTED_EOF, {}},
    };
    for (const auto& c : cases) {
        int err = -1;
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("binhex/") + c.file), 0, &err);
        ASSERT_NE(h, nullptr) << c.file << " " << err;
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), 1u) << c.file;
        EXPECT_EQ(all[0].member.name, c.name) << c.file;
        EXPECT_EQ(all[0].rc, c.rc) << c.file;
        if (c.rc == 0 || !c.want.empty()) EXPECT_TRUE(all[0].bytes == c.want) << c.file;
        close(h);
    }
}

// A header binhex wrote, damaged: the listing gives no member and ends with
// the header's error, never with 0 as if the file held nothing.
TEST_F(BinHexFiles, DamagedHeaderEndsTheListingWithItsError) {
    struct {
        const char* file;
        int status;
    } cases[] = {
        {"header-crc.hqx", ARCERR_HEADER_CRC},
        {"cut-in-header.hqx", ARCERR_BAD_HEADER},
    };
    for (const auto& c : cases) {
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("binhex/") + c.file));
        ASSERT_NE(h, nullptr) << c.file;
        int end = 0;
        EXPECT_TRUE(list(h, &end).empty()) << c.file;
        EXPECT_EQ(end, c.status) << c.file;
        close(h);
    }
}

class BinHexDamage : public ulmtest::DamageTest {};

// Every flip and cut of binhex's files is told: by the header's CRC or its
// end at listing, by the forks' CRCs or their ends at extraction.
TEST_F(BinHexDamage, NoDamagedCopyCalledWhole) {
    for (const char* f : {"runs.hqx", "empty.hqx", "forks.hqx", "preamble.hqx"})
        expect_damage_told(std::string("binhex/") + f, ARCTYPE_BINHEX);
}

TEST_F(BinHexFiles, SizeLimitStopsTheDataFork) {
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = 100;
    arc_handle_t* h = open_path(ulmtest::fixture("binhex/runs.hqx"), 0, nullptr, &opts);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_SIZE_LIMIT);
}

const char* kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// A BinHex file of the given decoded stream (no run-length coding; bytes
// 0x90 are escaped).
Bytes hqx_file(Bytes stream) {
    Bytes rle;
    for (uint8_t b : stream) {
        rle.push_back(b);
        if (b == 0x90) rle.push_back(0);
    }
    std::string s = "(This file must be converted with BinHex 4.0)\n:";
    for (size_t i = 0; i < rle.size(); i += 3) {
        uint32_t v = uint32_t(rle[i]) << 16;
        if (i + 1 < rle.size()) v |= uint32_t(rle[i + 1]) << 8;
        if (i + 2 < rle.size()) v |= rle[i + 2];
        const size_t chars = i + 2 < rle.size() ? 4 : i + 1 < rle.size() ? 3 : 2;
        for (size_t k = 0; k < chars; ++k) s += kAlphabet[(v >> (18 - 6 * k)) & 63];
        if (s.size() % 64 == 0) s += "\n";
    }
    s += ":\n";
    return bytes_of(s);
}

void put_crc(Bytes& b, size_t from) {
    uint16_t crc = hqx_crc16_update(0, b.data() + from, b.size() - from);
    b.push_back(uint8_t(crc >> 8));
    b.push_back(uint8_t(crc));
}

Bytes stream_of(const Bytes& name, const Bytes& data, uint32_t claimed = UINT32_MAX) {
    if (claimed == UINT32_MAX) claimed = uint32_t(data.size());
    Bytes s{uint8_t(name.size())};
    s.insert(s.end(), name.begin(), name.end());
    s.push_back(0);
    const uint8_t rest[18] = {'T', 'E', 'X', 'T', 'M', 'A', 'C', 'A', 0, 0, uint8_t(claimed >> 24), uint8_t(claimed >> 16), uint8_t(claimed >> 8), uint8_t(claimed), 0, 0, 0, 0};
    s.insert(s.end(), rest, rest + 18);
    put_crc(s, 0);
    const size_t at = s.size();
    s.insert(s.end(), data.begin(), data.end());
    put_crc(s, at);
    s.push_back(0);
    s.push_back(0);
    return s;
}

TEST(BinHexHeader, NamesAndHostileHeaders) {
    // A name with a path in it keeps its bytes in the listing.
    {
        HqxHandle t(hqx_file(stream_of(bytes_of("../up"), bytes_of("data"))));
        ASSERT_EQ(t.list(), 1);
        EXPECT_STREQ(t.m.name, "../up");
        EXPECT_EQ(t.m.size, 4u);
        Bytes out;
        EXPECT_EQ(t.extract(&out), 0);
        EXPECT_EQ(std::string(out.begin(), out.end()), "data");
    }
    // A header that cannot be had lists nothing and ends the listing with
    // its error: the file was taken as BinHex, so it is a damaged one.
    {
        struct {
            const char* what;
            size_t at;
            uint8_t flip;
            int status;
        } bad[] = {
            {"name length 0", 0, 0x01, ARCERR_BAD_HEADER},
            {"data fork length changed", 16, 0x01, ARCERR_HEADER_CRC},
            {"header CRC changed", 22, 0x80, ARCERR_HEADER_CRC},
        };
        for (const auto& c : bad) {
            Bytes s = stream_of(bytes_of("x"), bytes_of("data"));
            s[c.at] ^= c.flip;
            HqxHandle t(hqx_file(s));
            EXPECT_EQ(t.list(), 0) << c.what;
            EXPECT_EQ(t.status.last_error, c.status) << c.what;
        }
        // The data ends inside the header.
        Bytes s = stream_of(bytes_of("x"), bytes_of("data"));
        s.resize(9);
        HqxHandle t(hqx_file(s));
        EXPECT_EQ(t.list(), 0);
        EXPECT_EQ(t.status.last_error, ARCERR_BAD_HEADER);
    }
    // A data fork longer than the data: what came is kept, the end is short.
    {
        Bytes s = stream_of(bytes_of("x"), bytes_of("data"), 100);
        s.resize(s.size() - 4);
        HqxHandle t(hqx_file(s));
        ASSERT_EQ(t.list(), 1);
        Bytes out;
        EXPECT_EQ(t.extract(&out), ARCERR_UNEXPECTED_EOF);
    }
    // No "(This file" line, or no ':' at a line start after it: no data.
    for (const char* text : {":!!!!!:\n", "(This file must be converted with BinHex 4.0)\n#!!!!!:\n"}) {
        HqxHandle t(bytes_of(text));
        EXPECT_EQ(t.list(), 0) << text;
        EXPECT_EQ(t.status.last_error, ARCERR_BAD_HEADER) << text;
    }
}

// The decoded stream read a byte and a big-endian value at a time, each
// through the running CRC; the data is found from the offset given.
TEST(BinHexReader, BytesAndValuesInStreamOrder) {
    const Bytes stream{0x12, 0x90, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    ulmtest::HandHandle t(hqx_file(stream));
    uint64_t at = 0;
    ASSERT_EQ(hqx_find_start(t.h.file, &at, t.ctx()), 1);
    uint64_t past = at;
    EXPECT_EQ(hqx_find_start(t.h.file, &past, t.ctx()), 0);  // no "(This file" line after the data's start
    uint8_t buf[16];
    hqx_reader_t r{};
    r.file = t.h.file;
    r.ctx = t.ctx();
    r.in = buf;
    r.cap = sizeof buf;
    r.at = at;
    hqx_reset(&r.dec);
    uint16_t v16 = 0;
    uint8_t four[4] = {};
    EXPECT_EQ(hqx_getc(&r), 0x12);
    ASSERT_TRUE(hqx_read_u16(&r, &v16));
    EXPECT_EQ(v16, 0x9034);
    ASSERT_EQ(hqx_read(&r, four, sizeof four), 4u);
    EXPECT_EQ(Bytes(four, four + 4), Bytes({0x56, 0x78, 0x9A, 0xBC}));
    EXPECT_EQ(r.crc, hqx_crc16_update(0, stream.data(), stream.size()));
    EXPECT_EQ(hqx_getc(&r), -1);
    EXPECT_FALSE(hqx_read_u16(&r, &v16));
    EXPECT_EQ(hqx_read(&r, four, sizeof four), 0u);
}

TEST(BinHexDetect, ParenthesisedLine) {
    struct {
        std::string text;
        ProbeAnswer want;
    } cases[] = {
        {"(This file must be converted with BinHex 4.0)\r\n\r\n:abc", ProbeAnswer::Yes},
        {"(this FILE must be converted with BinHex 4.0)\n:abcdefghijklmnop", ProbeAnswer::Yes},
        {"junk\n(This file must be converted with BinHex 4.0)\n#abcdefghijklmn", ProbeAnswer::Yes},
        {"(This file must be converted with BinHex 4.0) \n:abcdefghijklmnop", ProbeAnswer::No},
        {"(This file (x) must be converted)\n:abcdefghijklmnop", ProbeAnswer::No},
    };
    for (const auto& c : cases) {
        Bytes b = bytes_of(c.text);
        b.resize(b.size() + 20, ' ');
        EXPECT_EQ(binhex_probe_at(b.data(), b.size()), c.want) << c.text;
    }
    EXPECT_EQ(binhex_probe_at(bytes_of("(This file").data(), 10), ProbeAnswer::NeedMore);
}

}  // namespace
