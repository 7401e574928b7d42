#include "mail/macbinary/macbinary.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/macbinary/macbin_probe.h"
#include "support/probe_answers.h"
#include "support/bytes.h"
#include "support/damage_judge.h"
#include "support/module_env.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;

Bytes fx(const std::string& name) { return ulmtest::fixture_bytes("macbinary/" + name); }

Bytes pad128(Bytes b) {
    b.resize((b.size() + 127) / 128 * 128, 0);
    return b;
}

void put_be32(Bytes& h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// CRC-16/XMODEM, bit by bit.
uint16_t crc16_xmodem(const uint8_t* p, size_t n) {
    uint16_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= uint16_t(p[i] << 8);
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    }
    return c;
}

// A MacBinary file: version 1, 2 (bytes 122 and 123 set, the header's CRC at
// 124) or 3 ("mBIN" too).
Bytes macbinary(const std::string& name, const Bytes& data, const Bytes& rsrc, const Bytes& comment, int version,
                bool pad_last = true) {
    Bytes h(128, 0);
    h[1] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), h.begin() + 2);
    std::copy_n("TEXTMACA", 8, h.begin() + 65);
    put_be32(h, 83, uint32_t(data.size()));
    put_be32(h, 87, uint32_t(rsrc.size()));
    h[99] = uint8_t(comment.size() >> 8);
    h[100] = uint8_t(comment.size());
    if (version >= 2) h[122] = 0x81, h[123] = 0x81;
    if (version == 3) std::copy_n("mBIN", 4, h.begin() + 102);
    if (version >= 2) {
        const uint16_t crc = crc16_xmodem(h.data(), 124);
        h[124] = uint8_t(crc >> 8);
        h[125] = uint8_t(crc);
    }
    Bytes f = ulmtest::concat(ulmtest::concat(h, pad128(data)), pad128(rsrc));
    f = ulmtest::concat(f, pad_last ? pad128(comment) : comment);
    return f;
}

class MacBinaryFiles : public ulmtest::ModuleTest {
protected:
    std::vector<Extracted> all_of(const Bytes& file, const char* name = "archive.bin") {
        arc_handle_t* h = open_bytes(file, ARCTYPE_MACBINARY, nullptr, name);
        EXPECT_NE(h, nullptr);
        if (!h) return {};
        auto all = extract_all(h);
        close(h);
        return all;
    }
};

TEST_F(MacBinaryFiles, WrittenByTheTools) {
    const Bytes data = fx("data-fork.bin"), rsrc = fx("rsrc-fork.bin");
    auto both = all_of(fx("both-forks.bin"));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].member.name, "both");
    EXPECT_EQ(both[0].member.packed, 384u);
    EXPECT_TRUE(both[0].bytes == data);
    EXPECT_EQ(both[1].member.name, "both.rsrc");
    EXPECT_TRUE(both[1].bytes == rsrc);
    auto one = all_of(fx("data-only.bin"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].member.name, "doc");
    // An empty data fork lists nothing, even with a resource fork.
    EXPECT_TRUE(all_of(fx("rsrc-only.bin")).empty());
    EXPECT_EQ(detect_path(ulmtest::fixture("macbinary/both-forks.bin")), int(ARCTYPE_MACBINARY));
}

TEST_F(MacBinaryFiles, ForksAndCommentByVersion) {
    const Bytes d = bytes_of("data"), r = bytes_of("resource"), c = bytes_of("a comment");
    struct {
        int version;
        std::vector<std::string> names;
    } cases[] = {
        {1, {"f", "f.rsrc"}},  // version I has no comment
        {2, {"f", "f.rsrc", "f.info"}},
        {3, {"f", "f.rsrc", "f.info"}},
    };
    for (const auto& k : cases) {
        auto all = all_of(macbinary("f", d, r, c, k.version));
        ASSERT_EQ(all.size(), k.names.size()) << k.version;
        for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].member.name, k.names[i]) << k.version;
        EXPECT_TRUE(all[0].bytes == d);
        EXPECT_TRUE(all[1].bytes == r);
        if (all.size() == 3) EXPECT_TRUE(all[2].bytes == c);
    }
    // No name: the archive's own, with the fork's suffix.
    auto unnamed = all_of(macbinary("", d, r, c, 2), "/some/dir/file.bin");
    ASSERT_EQ(unnamed.size(), 3u);
    EXPECT_EQ(unnamed[0].member.name, "file.bin.data");
    EXPECT_EQ(unnamed[1].member.name, "file.bin.rsrc");
    EXPECT_EQ(unnamed[2].member.name, "file.bin.info");
    // A comment the file does not hold is not listed.
    Bytes cut = macbinary("f", d, r, c, 2, false);
    cut.resize(cut.size() - 2);
    EXPECT_EQ(all_of(cut).size(), 2u);
    // A data fork cut short keeps what is there.
    Bytes short_data = macbinary("f", Bytes(300, 'x'), {}, {}, 1);
    short_data.resize(128 + 200);
    auto s = all_of(short_data);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_EQ(s[0].bytes.size(), 200u);
}

TEST_F(MacBinaryFiles, HostileHeaders) {
    Bytes f = macbinary("f", bytes_of("data"), {}, {}, 1);
    Bytes bad = f;
    bad[0] = 1;
    EXPECT_TRUE(all_of(bad).empty());
    bad = f;
    bad[1] = 64;
    EXPECT_TRUE(all_of(bad).empty());
    bad = f;
    bad[74] = 1;
    EXPECT_TRUE(all_of(bad).empty());
    // A data fork of 2 GiB or more reads as negative: nothing listed.
    bad = f;
    put_be32(bad, 83, 0x80000000u);
    EXPECT_TRUE(all_of(bad).empty());
    // A 4 GiB - 1 resource fork is listed and ends short at extraction.
    bad = f;
    put_be32(bad, 87, 0x7FFFFFFFu);
    auto all = all_of(bad);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].rc, ARCERR_UNEXPECTED_EOF);
    // A name with a path keeps its bytes in the listing.
    auto named = all_of(macbinary("../x", bytes_of("data"), {}, {}, 1));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].member.name, "../x");
}

TEST(MacBinaryDetect, HeaderTests) {
    Bytes f(200, 0);
    f[1] = 4;
    std::copy_n("name", 4, f.begin() + 2);
    put_be32(f, 83, 50);
    EXPECT_EQ(macbin_probe_at(f.data(), f.size(), 200, true), ProbeAnswer::Yes);
    EXPECT_EQ(macbin_probe_at(f.data(), f.size(), 40, true), ProbeAnswer::No);   // forks larger than the file
    EXPECT_EQ(macbin_probe_at(f.data(), f.size(), 0, false), ProbeAnswer::No);   // a size the host could not tell holds no forks
    EXPECT_EQ(macbin_probe_at(f.data(), 128, 200, true), ProbeAnswer::NeedMore);  // short header
    Bytes g = f;
    g[1] = 3;  // the name is longer than its length
    EXPECT_EQ(macbin_probe_at(g.data(), g.size(), 200, true), ProbeAnswer::No);
    g = f;
    g[1] = 63;  // 63 fits whatever the name
    EXPECT_EQ(macbin_probe_at(g.data(), g.size(), 200, true), ProbeAnswer::Yes);
    g = f;
    g[1] = 0;
    EXPECT_EQ(macbin_probe_at(g.data(), g.size(), 200, true), ProbeAnswer::No);
    g = f;
    put_be32(g, 83, 0);
    std::copy_n("mBIN", 4, g.begin() + 102);
    EXPECT_EQ(macbin_probe_at(g.data(), g.size(), 200, true), ProbeAnswer::Yes);
    g = f;
    g[122] = 0x84;
    EXPECT_EQ(macbin_probe_at(g.data(), g.size(), 200, true), ProbeAnswer::No);
}

}  // namespace

namespace {

// hfsutils writes MacBinary II with the header's CRC; header-crc.bin has one
// byte of the header changed by make.sh (hcopy -m refuses it). Version I
// keeps no CRC: the same change lists as before.
TEST_F(MacBinaryFiles, HeaderCrcOfVersionII) {
    Bytes version_one = fx("both-forks.bin");
    version_one[91] ^= 1;
    struct {
        const char* what;
        Bytes file;
        size_t members;
        int end;
    } cases[] = {
        {"forks-ii.bin", fx("forks-ii.bin"), 2, 0},
        {"header-crc.bin", fx("header-crc.bin"), 0, ARCERR_HEADER_CRC},
        {"version I, the same byte changed", version_one, 2, 0},
    };
    for (const auto& c : cases) {
        int end = -1, err = 0;
        arc_handle_t* h = open_bytes(c.file, ARCTYPE_MACBINARY, &err, "file.bin");
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_EQ(extract_all(h, &end).size(), c.members) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
        close(h);
    }
}

class MacBinaryDamage : public ulmtest::DamageTest {};

// Only the header holds a check: the forks' bytes are unchecked.
TEST_F(MacBinaryDamage, NoCopyIsCalledWhole) {
    ulmtest::DamagePlan plan;
    plan.bytes_unchecked = true;
    expect_damage_told("macbinary/forks-ii.bin", ARCTYPE_MACBINARY, plan);
}

}  // namespace
