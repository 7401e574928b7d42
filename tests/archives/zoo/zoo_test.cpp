#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "abi.h"
#include "archives/zoo/zoo.h"
#include "core/formats.h"
#include "support/bytes.h"
#include "support/direct_host.h"
#include "support/hand_handle.h"
#include "support/fuzz_seeds.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "util/crc.h"

namespace ulmtest {
namespace {

void put_at(Bytes& b, size_t at, uint64_t v, int n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kTag = 0xFDC4A7DC;

// LZW as ZOO's method 1 writes it: codes of 9 to 13 bits, least significant
// bit first, a clear code first and whenever the reader's table fills, an
// end code last. The width follows the reader's table, one entry behind the
// writer's.
Bytes lzw_encode(const Bytes& in, bool clear_when_full = true, bool end_code = true) {
    Bytes out;
    uint64_t acc = 0;
    int nacc = 0;
    std::map<std::pair<int, uint8_t>, int> dict;
    int enc_next = 258, dnext = 258;
    bool fresh = true;
    auto width = [&] {
        int w = 9;
        while (w < 13 && (1 << w) <= dnext) ++w;
        return w;
    };
    auto emit = [&](int code) {
        acc |= uint64_t(code) << nacc;
        nacc += width();
        while (nacc >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            nacc -= 8;
        }
        if (!fresh && code != 256 && code != 257) ++dnext;
        fresh = false;
    };
    auto clear = [&] {
        emit(256);
        dict.clear();
        enc_next = 258;
        dnext = 258;
        fresh = true;
    };
    clear();
    if (in.empty()) {
        emit(257);
    } else {
        int w = in[0];
        for (size_t i = 1; i < in.size(); ++i) {
            auto it = dict.find({w, in[i]});
            if (it != dict.end()) {
                w = it->second;
                continue;
            }
            emit(w);
            if (enc_next < 8192) dict[{w, in[i]}] = enc_next++;
            w = in[i];
            if (clear_when_full && dnext == 8192) clear();
        }
        emit(w);
        if (end_code) emit(257);
    }
    if (nacc) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

constexpr uint64_t kDataSize = ~uint64_t{0};  // an unpacked size as long as the data

struct ZooMember {
    std::string name = "f";
    uint8_t method = 0;
    Bytes data;
    uint64_t original = kDataSize;  // the unpacked size written
    uint8_t major = 1, minor = 0;
    // What the data decodes to, for the entry's CRC-16 (a stored member's
    // is its data); without it a compressed member stores the CRC of no bytes.
    const Bytes* decoded = nullptr;
};

// The archive header, then each entry followed by its data, then the
// chain's end mark. Answers the entries' offsets in *at when asked.
Bytes zoo_archive(const std::vector<ZooMember>& members, std::vector<size_t>* at = nullptr) {
    Bytes a(34, 0);
    std::memcpy(a.data(), "ZOO 2.10 Archive.\x1A", 18);
    put_at(a, 20, kTag, 4);
    put_at(a, 24, 34, 4);
    put_at(a, 28, uint32_t(-34), 4);
    a[32] = 2;
    for (const ZooMember& m : members) {
        size_t e = a.size();
        if (at) at->push_back(e);
        Bytes entry(51, 0);
        put_at(entry, 0, kTag, 4);
        entry[4] = 1;
        entry[5] = m.method;
        put_at(entry, 6, e + 51 + m.data.size(), 4);
        put_at(entry, 10, e + 51, 4);
        const Bytes none;
        const Bytes& decoded = m.decoded ? *m.decoded : m.method == 0 ? m.data : none;
        put_at(entry, 18, crc16_update(0, decoded.data(), decoded.size()), 2);
        put_at(entry, 20, m.original == kDataSize ? m.data.size() : m.original, 4);
        put_at(entry, 24, m.data.size(), 4);
        entry[28] = m.major;
        entry[29] = m.minor;
        std::memcpy(entry.data() + 38, m.name.data(), std::min<size_t>(m.name.size(), 13));
        a = concat(a, entry);
        a = concat(a, m.data);
    }
    if (at) at->push_back(a.size());
    Bytes last(51, 0);
    put_at(last, 0, kTag, 4);
    return concat(a, last);
}

Bytes text(size_t n, unsigned seed) {
    static const char* words[] = {"zoo", "archive", "entry", "chain", "member", "tag", "offset", "size"};
    std::mt19937 r(seed);
    std::string s;
    while (s.size() < n) s += std::string(words[r() % 8]) + (r() % 7 ? " " : "\n");
    s.resize(n);
    return bytes_of(s);
}

// The -lh5- data of the first member of a level-0 jlha fixture, with the
// original bytes it stands for.
Bytes lh5_stream(Bytes* original) {
    Bytes a = fixture_bytes("lzh/l0_lh5.lzh");
    const size_t header = a[0] + 2u;
    uint32_t packed = a[7] | a[8] << 8 | a[9] << 16 | uint32_t(a[10]) << 24;
    *original = fixture_bytes("lzh/src/a.txt");
    return Bytes(a.begin() + header, a.begin() + header + packed);
}

class Zoo : public ModuleTest {};

TEST_F(Zoo, StoredLzwAndLzhMembers) {
    Bytes t = text(120000, 1), lh5_orig;
    Bytes lh5 = lh5_stream(&lh5_orig);
    // The stream ends on a block count of 0.
    Bytes lh5_ended = concat(lh5, Bytes{0, 0, 0});
    Bytes a = zoo_archive({{"stored.txt", 0, bytes_of("plain")},
                           {"lzw.txt", 1, lzw_encode(t), t.size()},
                           {"empty", 1, lzw_encode({}), 0},
                           {"lzh.txt", 2, lh5_ended, lh5_orig.size()}});
    EXPECT_EQ(detect_bytes(a), ARCTYPE_ZOO);
    arc_handle_t* h = open_bytes(a);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].member.name, "stored.txt");
    EXPECT_EQ(all[0].bytes, bytes_of("plain"));
    EXPECT_EQ(all[1].rc, 0);
    EXPECT_EQ(all[1].bytes, t);
    EXPECT_EQ(all[2].rc, 0);
    EXPECT_TRUE(all[2].bytes.empty());
    EXPECT_EQ(all[3].rc, 0);
    EXPECT_EQ(all[3].bytes, lh5_orig);
}

TEST_F(Zoo, DamagedStreams) {
    std::mt19937 r(5);
    Bytes noise(30000);
    for (auto& b : noise) b = static_cast<uint8_t>(r());
    Bytes lh5_orig;
    Bytes lh5 = lh5_stream(&lh5_orig);
    struct Case {
        const char* what;
        ZooMember m;
        int rc;
        size_t at_least;  // bytes kept
    };
    const std::vector<Case> cases = {
        {"LZW table filled without a clear", {"a", 1, lzw_encode(noise, false)}, ARCERR_BAD_TABLE, 1000},
        {"LZW without its end code", {"b", 1, lzw_encode(text(5000, 2), true, false)}, ARCERR_READ, 4000},
        // The next member's bytes follow; the stream must stop at its own.
        {"LZH without its end block", {"c", 2, lh5}, ARCERR_UNEXPECTED_EOF, lh5_orig.size()},
        {"method 3", {"d", 3, bytes_of("x")}, ARCERR_UNSUPPORTED_METHOD, 0},
        {"version 2.2", {"e", 0, bytes_of("x"), 0, 2, 2}, ARCERR_UNSUPPORTED_VERSION, 0},
        {"version 2.1", {"f", 0, bytes_of("x"), 0, 2, 1}, 0, 1},
        // Streams that end (at their end code) before the entry's original size.
        {"LZW ending early", {"g", 1, lzw_encode(text(5000, 3)), 6000}, ARCERR_UNEXPECTED_EOF, 5000},
        {"LZH ending early", {"h", 2, concat(lh5, Bytes{0, 0, 0}), lh5_orig.size() + 1}, ARCERR_UNEXPECTED_EOF,
         lh5_orig.size()},
        {"stored bytes fewer than the original", {"i", 0, bytes_of("x"), 2}, ARCERR_UNEXPECTED_EOF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes a = zoo_archive({c.m, {"next", 0, Bytes(64, 0xFF)}});
        arc_handle_t* h = open_bytes(a, ARCTYPE_ZOO);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, c.rc);
        EXPECT_GE(all[0].bytes.size(), c.at_least);
        if (c.m.method == 2) EXPECT_EQ(all[0].bytes, lh5_orig);
        close(h);
    }
}

TEST_F(Zoo, ChainsAreMendedOrEndWithTheirError) {
    std::vector<size_t> at;
    Bytes base = zoo_archive({{"one", 0, bytes_of("1")}, {"two", 0, bytes_of("22")}, {"three", 0, bytes_of("333")}},
                             &at);
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> names;
        std::vector<std::string> data;
        int end = 0;
    };
    std::vector<Case> cases;
    {
        Bytes b = base;  // the third entry points back to the first
        put_at(b, at[2] + 6, at[0], 4);
        cases.push_back({"loop", b, {"one", "two", "three"}, {"1", "22", "333"}, ARCERR_BAD_HEADER});
    }
    {
        Bytes b = base;  // the first-entry offset falls short of the entry
        put_at(b, 24, 20 + 34, 4);
        b.insert(b.begin() + 34, 2000, 'j');
        for (size_t k = 0; k < at.size(); ++k) {
            size_t e = at[k] + 2000;
            if (k + 1 < at.size()) {
                put_at(b, e + 6, at[k + 1] + 2000, 4);
                put_at(b, e + 10, e + 51, 4);
            }
        }
        put_at(b, 24, 34, 4);
        cases.push_back({"tag 2,000 bytes on", b, {"one", "two", "three"}, {"1", "22", "333"}, ARCERR_BAD_HEADER});
    }
    {
        Bytes b = base;  // a data offset inside the entry itself
        put_at(b, at[1] + 10, at[1] + 10, 4);
        put_at(b, at[1] + 24, 1000, 4);
        cases.push_back(
            {"data inside the entry", b, {"one", "two", "three"}, {"1", "22", "333"}, ARCERR_BAD_HEADER});
    }
    {
        Bytes b = base;  // a broken tag: the search finds the next entry
        b[at[0]] = 0;
        cases.push_back({"broken tag", b, {"two", "three"}, {"22", "333"}, ARCERR_BAD_HEADER});
    }
    {
        Bytes b = base;  // a 13-character name
        std::memcpy(b.data() + at[0] + 38, "abcdefghijklm", 13);
        cases.push_back({"long name", b, {"abcdefghijkl", "two", "three"}, {"1", "22", "333"}});
    }
    {
        Bytes b = base;  // the first-entry offset past the file's end
        b[25] ^= 0xFF;
        cases.push_back({"first entry past the end", b, {}, {}, ARCERR_UNEXPECTED_EOF});
    }
    {
        Bytes b = base;  // no tag where the first entry should be, nor after it
        for (size_t e : at) b[e] = 0;
        cases.push_back({"no entry at all", b, {}, {}, ARCERR_BAD_HEADER});
    }
    cases.push_back({"archive header cut", Bytes(base.begin(), base.begin() + 30), {}, {}, ARCERR_UNEXPECTED_EOF});
    cases.push_back({"cut inside the second entry", Bytes(base.begin(), base.begin() + at[1] + 20), {"one"}, {"1"},
                     ARCERR_UNEXPECTED_EOF});
    cases.push_back({"cut before the end mark", Bytes(base.begin(), base.begin() + at[3]), {"one", "two", "three"},
                     {"1", "22", "333"}, ARCERR_UNEXPECTED_EOF});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(c.bytes, ARCTYPE_ZOO);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, c.end);
        std::vector<std::string> names, data;
        for (auto& x : all) {
            names.push_back(x.member.name);
            data.push_back(std::string(x.bytes.begin(), x.bytes.end()));
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(data, c.data);
        close(h);
    }
}

TEST(ZooEntries, ArchiveHeaderAndTagSearch) {
    DirectHost d;
    std::vector<size_t> at;
    Bytes a = zoo_archive({{"one", 0, bytes_of("1")}}, &at);
    zoo_archive_header_t hd;
    ASSERT_EQ(zoo_read_archive_header(&hd, d.input(a), d.ctx()), ARCERR_OK);
    EXPECT_EQ(hd.tag, kTag);
    EXPECT_EQ(hd.first, 34u);
    EXPECT_EQ(hd.major, 2);
    EXPECT_EQ(zoo_read_archive_header(&hd, d.input(Bytes(a.begin(), a.begin() + 33)), d.ctx()),
              ARCERR_UNEXPECTED_EOF);

    // A tag far on, one split across the search's blocks, and none at all.
    struct Case {
        size_t junk;
        uint64_t want;
    };
    for (const Case& c : std::vector<Case>{{2000, 2000}, {65536 - 2, 65536 - 2}, {0, 0}}) {
        SCOPED_TRACE(c.junk);
        Bytes b = concat(Bytes(c.junk, 'j'), Bytes(a.begin() + at[0], a.end()));
        uint64_t found = UINT64_MAX;
        EXPECT_EQ(zoo_find_next_entry(d.input(b), 0, &found, d.ctx()), ARCERR_OK);
        EXPECT_EQ(found, c.want);
    }
    uint64_t found = 0;
    EXPECT_EQ(zoo_find_next_entry(d.input(Bytes(70000, 0xDC)), 0, &found, d.ctx()), ARCERR_BAD_HEADER);
    EXPECT_EQ(d.live(), 0u);
}

TEST(ZooEntries, ListingFollowsItsOwnOffset) {
    Bytes a = zoo_archive({{"one", 0, bytes_of("1")}, {"two", 0, bytes_of("22")}, {"three", 0, bytes_of("333")}});
    RowHandle t(arc_format_zoo, ARCTYPE_ZOO, a, "a.zoo");
    t.expect_listing_follows_own_offset();
}

// The fuzz seed of the old family for ZOO's LZW: a member of noise, which
// fills the table soon and clears it, one of text, an empty one, and a
// stored one, each entry with its member's CRC-16 (the seed stored 0 for
// every member, which a host that compares it takes for damage).
TEST_F(Zoo, FuzzSeedOfLzwMembersListsAsBuilt) {
    std::mt19937 r(7);
    Bytes t(10000);
    for (auto& b : t) b = static_cast<uint8_t>(r());
    const Bytes u = text(3000, 4);
    const std::vector<ZooMember> members = {{"lzw.txt", 1, lzw_encode(t), t.size(), 1, 0, &t},
                                            {"short.txt", 1, lzw_encode(u), u.size(), 1, 0, &u},
                                            {"empty", 1, lzw_encode({}), 0},
                                            {"stored.txt", 0, bytes_of("plain")}};
    const Bytes seed = fuzz_seed("old", "zoo-lzw.zoo", zoo_archive(members));
    EXPECT_EQ(detect_bytes(seed), ARCTYPE_ZOO);
    arc_handle_t* h = open_bytes(seed);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 4u);
    const Bytes want[] = {t, u, {}, bytes_of("plain")};
    for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all[i].rc == 0 && all[i].bytes == want[i]) << i;
}

TEST_F(Zoo, PatoolSample) {
    std::string f = cached("samples/patool/t.zoo");
    if (f.empty()) GTEST_SKIP() << "the patool samples are not in the cache";
    arc_handle_t* h = open_path(f);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.name, "t.txt");
    EXPECT_EQ(all[1].member.name, "t2.txt");
    for (auto& x : all) EXPECT_EQ(x.bytes, bytes_of("42"));
    close(h);
    if (cli_path().empty()) return;
    std::string dir = temp_dir();
    ASSERT_TRUE(run_tool("'" + cli_path() + "' list '" + f + "' >/dev/null"));
    ASSERT_TRUE(run_tool("'" + cli_path() + "' extract '" + f + "' '" + dir + "' >/dev/null"));
    EXPECT_EQ(read_file(dir + "/t2.txt"), bytes_of("42"));
}

class ZooDamage : public DamageTest {};

// zoo 2.10's two-member archive with one byte of the chain changed: the
// first entry's tag (byte 45), or the second's (115 to 117), which the first
// entry's next offset points at. The mended chain lists the member it still
// finds and ends with the header error, as lsar -t tells "Data is corrupted".
TEST_F(ZooDamage, AMendedChainEndsWithTheHeaderError) {
    const std::string sample = cached("samples/patool/t.zoo");
    if (sample.empty()) GTEST_SKIP() << "the sample t.zoo is not in the cache (set-up links it)";
    const Bytes good = read_file(sample);
    struct Case {
        size_t at;
        const char* left;
    };
    for (const Case& c : {Case{45, "t2.txt"}, Case{115, "t.txt"}, Case{116, "t.txt"}, Case{117, "t.txt"}}) {
        SCOPED_TRACE(c.at);
        Bytes b = good;
        b[c.at] ^= 0xFF;
        arc_handle_t* h = open_bytes(b, ARCTYPE_ZOO);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, ARCERR_BAD_HEADER);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].member.name, c.left);
        EXPECT_EQ(all[0].bytes, bytes_of("42"));
        close(h);
    }
}

TEST_F(ZooDamage, NoDamagedCopyIsCalledWhole) {
    const std::string sample = cached("samples/patool/t.zoo");
    if (sample.empty()) GTEST_SKIP() << "the sample t.zoo is not in the cache (set-up links it)";
    const DamageTally t = judge_damage_bytes(read_file(sample), ARCTYPE_ZOO, "t.zoo");
    expect_none_called_whole(t, "t.zoo");
}

// The LZW seed's damaged copies: its entries store their members' CRC-16s,
// so a change in a member's bytes the decoder passes is still told by the
// host's comparison (with the seed's CRCs of 0, such copies were written
// whole with exit 0).
TEST_F(ZooDamage, NoDamagedCopyOfTheLzwSeedIsCalledWhole) {
    expect_damage_told("fuzz-seeds/old/zoo-lzw.zoo", ARCTYPE_ZOO);
}


}  // namespace
}  // namespace ulmtest
