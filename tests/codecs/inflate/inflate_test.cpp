#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "codecs/inflate/inflate.h"
#include "host/test_host.h"
#include "support/direct_host.h"
#include "support/deflate_raw.h"
#include "support/shell.h"

namespace {

using ulmtest::deflate_raw;

// Mixed data: text-like runs, repeats, and noise.
std::vector<uint8_t> sample(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "zip ", "archive ", "member "};
    while (v.size() < n) {
        switch (rng() % 4) {
            case 0:
                for (int i = 0; i < 20; ++i) {
                    const char* w = words[rng() % 7];
                    v.insert(v.end(), w, w + std::strlen(w));
                }
                break;
            case 1: {
                size_t k = rng() % 300;
                for (size_t i = 0; i < k; ++i) v.push_back(static_cast<uint8_t>(rng()));
                break;
            }
            case 2:
                if (v.size() > 10) {
                    size_t d = 1 + rng() % std::min<size_t>(v.size(), 40000), l = 3 + rng() % 400;
                    for (size_t i = 0; i < l; ++i) v.push_back(v[v.size() - d]);
                }
                break;
            default:
                v.insert(v.end(), rng() % 100, static_cast<uint8_t>(rng()));
        }
    }
    v.resize(n);
    return v;
}

class Inflate : public ulmtest::DirectTest {
protected:
    // Decodes feeding `chunk` input bytes and taking at most `out_chunk` at a time.
    PumpStatus decode(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, size_t chunk, size_t out_chunk,
                      InflateVariant v = InflateVariant::Deflate, InflateError* err = nullptr) {
        inflate_t* s = inflate_create(&ctx_);
        EXPECT_NE(s, nullptr);
        inflate_reset(s, v);
        size_t pos = 0;
        PumpStatus st;
        std::vector<uint8_t> buf(out_chunk);
        for (;;) {
            size_t n = std::min(chunk, in.size() - pos), used = 0, got = 0;
            PumpSpan span{in.data() + pos, n, buf.data(), buf.size(), 0, 0};
            st = inflate_run(s, &span);
            used = span.used;
            got = span.made;
            pos += used;
            out->insert(out->end(), buf.begin(), buf.begin() + got);
            if (st == PumpStatus::End || st == PumpStatus::BadData) break;
            if (st == PumpStatus::NeedsInput && pos == in.size()) break;
        }
        if (err) *err = inflate_error(s);
        inflate_free(s, &ctx_);
        return st;
    }
};

TEST_F(Inflate, MatchesZlibAcrossLevelsAndChunkings) {
    for (uint32_t seed : {1u, 2u}) {
        auto data = sample(700000 + seed * 12345, seed);
        for (int level : {0, 1, 6, 9}) {
            for (int strat : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
                auto z = deflate_raw(data, level, 9, strat);
                struct {
                    size_t in, out;
                } cases[] = {{z.size(), 1 << 20}, {1, 1 << 20}, {7, 333}, {4096, 65536}, {z.size(), 1}};
                for (auto c : cases) {
                    if (c.out == 1 && data.size() > 100000 && level != 6) continue;  // keep it quick
                    std::vector<uint8_t> out;
                    EXPECT_EQ(decode(z, &out, c.in, c.out), PumpStatus::End)
                        << "level " << level << " strat " << strat << " chunks " << c.in << "/" << c.out;
                    EXPECT_TRUE(out == data) << "level " << level << " strat " << strat;
                }
            }
        }
    }
}

}  // namespace

#include "archives/zip/zip_builder.h"

namespace {

using ziptest::BitWriter;

class InflateEdges : public Inflate {
protected:
    PumpStatus run(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, InflateVariant v,
                   InflateError* err = nullptr) {
        return decode(in, out, in.size(), 1 << 20, v, err);
    }
};

// 'a', then symbol 285 with distance 1.
std::vector<uint8_t> long_match_stream(uint32_t extra16) {
    BitWriter w;
    w.fixed_header(true);
    w.fixed_litlen('a');
    w.fixed_litlen(285);
    w.put(extra16, 16);  // read only by deflate64
    w.fixed_dist(0);
    w.fixed_litlen(256);
    return w.out;
}

TEST_F(InflateEdges, Symbol285DiffersBetweenTheVariants) {
    std::vector<uint8_t> out;
    // Deflate64: 3 + 1000 bytes copied.
    EXPECT_EQ(run(long_match_stream(1000), &out, InflateVariant::Deflate64), PumpStatus::End);
    EXPECT_EQ(out, std::vector<uint8_t>(1004, 'a'));
    // Deflate: 258 bytes, no extra bits.
    BitWriter w;
    w.fixed_header(true);
    w.fixed_litlen('a');
    w.fixed_litlen(285);
    w.fixed_dist(0);
    w.fixed_litlen(256);
    out.clear();
    EXPECT_EQ(run(w.out, &out, InflateVariant::Deflate), PumpStatus::End);
    EXPECT_EQ(out, std::vector<uint8_t>(259, 'a'));
    // The longest deflate64 match, fed a byte at a time into small buffers.
    out.clear();
    EXPECT_EQ(decode(long_match_stream(65535), &out, 1, 77, InflateVariant::Deflate64), PumpStatus::End);
    EXPECT_EQ(out, std::vector<uint8_t>(65539, 'a'));
}

TEST_F(InflateEdges, DistanceCode30) {
    // 40,000 stored bytes, then a copy from distance code 30 (32,769 back).
    std::vector<uint8_t> lead(40000);
    for (size_t i = 0; i < lead.size(); ++i) lead[i] = static_cast<uint8_t>(i * 7);
    BitWriter w;
    w.stored(lead, false);
    w.fixed_header(true);
    w.fixed_litlen(257);  // length 3
    w.fixed_dist(30);
    w.put(0, 14);
    w.fixed_litlen(256);
    std::vector<uint8_t> out;
    EXPECT_EQ(run(w.out, &out, InflateVariant::Deflate64), PumpStatus::End);
    ASSERT_EQ(out.size(), 40003u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[40000 + i], lead[40000 - 32769 + i]);
    out.clear();
    InflateError err;
    EXPECT_EQ(run(w.out, &out, InflateVariant::Deflate, &err), PumpStatus::BadData);
    EXPECT_EQ(err, InflateError::BadSymbol);
    EXPECT_EQ(out.size(), 40000u);  // what decoded before the bad symbol
}

TEST_F(InflateEdges, BadStreams) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        InflateError err;
    };
    std::vector<Case> cases;
    {
        BitWriter w;  // stored block whose NLEN is not LEN's complement
        w.put(1, 1);
        w.put(0, 2);
        w.align();
        ziptest::put16(w.out, 5);
        ziptest::put16(w.out, 5);
        cases.push_back({"nlen", w.out, InflateError::BadStoredLength});
    }
    {
        BitWriter w;
        w.put(1, 1);
        w.put(3, 2);
        cases.push_back({"type 3", w.out, InflateError::BadBlockType});
    }
    {
        BitWriter w;  // a copy from before the first byte
        w.fixed_header(true);
        w.fixed_litlen('a');
        w.fixed_litlen(257);
        w.fixed_dist(4);  // distance 5
        w.put(0, 1);
        w.fixed_litlen(256);
        cases.push_back({"far", w.out, InflateError::DistanceTooFar});
    }
    {
        BitWriter w;  // a repeat that runs past the lengths
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);   // 257 literal/length codes
        w.put(0, 5);   // 1 distance code
        w.put(14, 4);  // 18 precode lengths
        // precode: 18 → 1 bit, 0 → 1 bit (order 16 17 18 0 ...)
        uint32_t pre[18] = {0, 0, 1, 1};
        for (uint32_t v : pre) w.put(v, 3);
        for (int i = 0; i < 3; ++i) {  // 3 × 138 zeros > 258
            w.code(1, 1);               // symbol 18 (code 1; symbol 0 has code 0)
            w.put(127, 7);
        }
        cases.push_back({"overrun", w.out, InflateError::BadCodeLengths});
    }
    for (auto& c : cases) {
        std::vector<uint8_t> out;
        InflateError err = InflateError::None;
        EXPECT_EQ(run(c.bytes, &out, InflateVariant::Deflate, &err), PumpStatus::BadData) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}

TEST_F(InflateEdges, LoneOneBitDistanceCodeIsAccepted) {
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);   // 257 literal/length codes
    w.put(0, 5);   // 1 distance code
    w.put(14, 4);  // 18 precode lengths, up to symbol 1
    // Precode lengths in order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
    // 18 → 2, 0 → 2, 1 → 1 (codes: 1 → 0, 0 → 10, 18 → 11).
    uint32_t pre[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (uint32_t v : pre) w.put(v, 3);
    auto zeros = [&](uint32_t n) {
        while (n) {
            uint32_t k = n > 138 ? 138 : n;
            if (k < 11) {
                for (uint32_t i = 0; i < k; ++i) w.code(2, 2);
            } else {
                w.code(3, 2);
                w.put(k - 11, 7);
            }
            n -= k;
        }
    };
    zeros(97);
    w.code(0, 1);  // 'a': 1 bit
    zeros(158);
    w.code(0, 1);  // end of block: 1 bit
    w.code(0, 1);  // the only distance code: 1 bit, incomplete
    // Literal/length codes: 'a' → 0, 256 → 1.
    w.code(0, 1);
    w.code(0, 1);
    w.code(1, 1);
    std::vector<uint8_t> out;
    EXPECT_EQ(run(w.out, &out, InflateVariant::Deflate), PumpStatus::End);
    EXPECT_EQ(out, std::vector<uint8_t>(2, 'a'));
}

TEST_F(InflateEdges, CutStreamsAskForInput) {
    auto data = sample(200000, 7);
    auto z = deflate_raw(data, 6, 9);
    z.resize(z.size() / 2);
    std::vector<uint8_t> out;
    EXPECT_EQ(run(z, &out, InflateVariant::Deflate), PumpStatus::NeedsInput);
    EXPECT_GT(out.size(), 10000u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

TEST_F(InflateEdges, HistoryCarriesAcrossStreams) {
    // The second stream refers back into the first one's output.
    inflate_t* s = inflate_create(&ctx_);
    ASSERT_NE(s, nullptr);
    BitWriter a;
    a.fixed_header(true);
    for (char c : std::string("hello")) a.fixed_litlen(static_cast<uint8_t>(c));
    a.fixed_litlen(256);
    BitWriter b;
    b.fixed_header(true);
    b.fixed_litlen(259);  // length 5
    b.fixed_dist(4);      // distance 5
    b.put(0, 1);
    b.fixed_litlen(256);
    std::string got;
    for (int i = 0; i < 2; ++i) {
        inflate_reset(s, InflateVariant::Deflate, i == 1);
        size_t n = 0;
        uint8_t buf[64];
        const auto& in = i ? b.out : a.out;
        PumpSpan span{in.data(), in.size(), buf, sizeof buf, 0, 0};
        EXPECT_EQ(inflate_run(s, &span), PumpStatus::End);
        n = span.made;
        got.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(got, "hellohello");
    // Without the history, the same back-reference is bad data.
    inflate_reset(s, InflateVariant::Deflate, false);
    size_t n = 0;
    uint8_t buf[64];
    PumpSpan span{b.out.data(), b.out.size(), buf, sizeof buf, 0, 0};
    EXPECT_EQ(inflate_run(s, &span), PumpStatus::BadData);
    n = span.made;
    inflate_free(s, &ctx_);
}

}  // namespace

namespace {

// inflate_run() writes straight into the caller's buffer when it has room
// enough and keeps the history itself; with less room it decodes into its
// own buffer and copies out. These cases cross between the two.
class InflateRooms : public Inflate {
protected:
    // Decodes taking `chunk` input bytes a call and output rooms of the given
    // sizes in turn. Every call gets a buffer of exactly its room that none of
    // the three calls before it had, and after the call what was written in
    // it is overwritten and, under AddressSanitizer, poisoned until the
    // buffer's next turn: a decoder that reads back from an earlier call's
    // buffer is caught (a fresh allocation for every call caught the same,
    // but the sanitizer maps and unmaps a buffer of a megabyte each time).
    PumpStatus decode_rooms(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, size_t chunk,
                            const std::vector<size_t>& rooms, InflateVariant v = InflateVariant::Deflate,
                               size_t* calls = nullptr, InflateError* err = nullptr) {
        inflate_t* s = inflate_create(&ctx_);
        EXPECT_NE(s, nullptr);
        inflate_reset(s, v);
        struct Room {
            std::unique_ptr<uint8_t[]> buf;
            size_t cap = 0, spoilt = 0;
        };
        std::vector<Room> pool;
        size_t pos = 0, turn = 0;
        PumpStatus st = PumpStatus::NeedsInput;
        for (;;) {
            const size_t cap = rooms[turn++ % rooms.size()];
            // The rooms of this size in the order they were last used; the
            // oldest is taken once there are four.
            std::vector<size_t> same;
            for (size_t i = 0; i < pool.size(); ++i)
                if (pool[i].cap == cap) same.push_back(i);
            if (same.size() < 4) {
                pool.push_back(Room{std::unique_ptr<uint8_t[]>(new uint8_t[cap]), cap, 0});
            } else {
                Room r = std::move(pool[same[0]]);
                pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(same[0]));
                ASAN_UNPOISON_MEMORY_REGION(r.buf.get(), r.spoilt);
                pool.push_back(std::move(r));
            }
            uint8_t* buf = pool.back().buf.get();
            size_t n = std::min(chunk, in.size() - pos), used = 0, got = 0;
            PumpSpan span{in.data() + pos, n, buf, cap, 0, 0};
            st = inflate_run(s, &span);
            used = span.used;
            got = span.made;
            pos += used;
            out->insert(out->end(), buf, buf + got);
            std::memset(buf, 0xA5, got);
            ASAN_POISON_MEMORY_REGION(buf, got);
            pool.back().spoilt = got;
            if (st == PumpStatus::End || st == PumpStatus::BadData) break;
            if (st == PumpStatus::NeedsInput && pos == in.size()) break;
        }
        if (calls) *calls = turn;
        if (err) *err = inflate_error(s);
        inflate_free(s, &ctx_);
        for (Room& r : pool) ASAN_UNPOISON_MEMORY_REGION(r.buf.get(), r.spoilt);
        return st;
    }
};

// Runs of one byte and short repeating patterns (periods 1 to 9): matches at
// distances below a word, which the fast loop copies in its own ways.
std::vector<uint8_t> short_periods(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        uint32_t period = 1 + rng() % 9, reps = 1 + rng() % 120;
        uint8_t pat[9];
        for (auto& b : pat) b = static_cast<uint8_t>(rng() % 4 ? 'a' + rng() % 3 : rng());
        for (uint32_t r = 0; r < reps; ++r) v.insert(v.end(), pat, pat + period);
        for (uint32_t k = rng() % 5; k; --k) v.push_back(static_cast<uint8_t>(rng()));
    }
    v.resize(n);
    return v;
}

TEST_F(InflateRooms, RoomsOfEverySizeGiveTheSameBytes) {
    auto mixed = sample(250000, 5);
    auto periods = short_periods(200000, 9);
    const std::vector<std::vector<size_t>> room_sets = {
        {1u << 20},                      // the whole output at once
        {32768},                         // straight into the caller's buffer, call after call
        {32767, 32768, 40000},           // either side of the threshold
        {1, 70000, 5, 33000, 100, 4096}, // own buffer and caller's in turn
        {65536 + 7},                     // a reach through the own buffer, then the caller's
        {65535, 65536, 65537},
        {333},
    };
    for (const auto* data : {&mixed, &periods}) {
        for (int level : {1, 6, 9}) {
            for (int strat : {Z_DEFAULT_STRATEGY, Z_RLE}) {
                auto z = deflate_raw(*data, level, 9, strat);
                for (size_t chunk : {z.size(), size_t{1000}, size_t{7}}) {
                    for (const auto& rooms : room_sets) {
                        // keep it quick (also under the sanitizers): the
                        // smallest input pieces for one stream only
                        if (chunk == 7 && (level != 6 || strat != Z_DEFAULT_STRATEGY || data != &mixed)) continue;
                        std::vector<uint8_t> out;
                        EXPECT_EQ(decode_rooms(z, &out, chunk, rooms), PumpStatus::End)
                            << "level " << level << " strat " << strat << " chunk " << chunk << " room " << rooms[0];
                        EXPECT_TRUE(out == *data)
                            << "level " << level << " strat " << strat << " chunk " << chunk << " room " << rooms[0];
                    }
                }
            }
        }
    }
}

TEST_F(InflateRooms, ExactRoomFinishesInOneCall) {
    for (size_t n : {size_t{40000}, size_t{300000}}) {
        auto data = sample(n, 3);
        auto z = deflate_raw(data, 6);
        std::vector<uint8_t> out;
        size_t calls = 0;
        EXPECT_EQ(decode_rooms(z, &out, z.size(), {data.size()}, InflateVariant::Deflate, &calls),
                  PumpStatus::End);
        EXPECT_EQ(calls, 1u);
        EXPECT_TRUE(out == data);
    }
}

TEST_F(InflateRooms, EveryInputSplitOfASmallStream) {
    auto data = short_periods(3000, 4);
    auto mixed = sample(3000, 8);
    data.insert(data.end(), mixed.begin(), mixed.end());
    auto z = deflate_raw(data, 9);
    for (size_t room : {size_t{65536}, size_t{100}}) {
        for (size_t k = 0; k <= z.size(); ++k) {
            inflate_t* s = inflate_create(&ctx_);
            ASSERT_NE(s, nullptr);
            inflate_reset(s, InflateVariant::Deflate);
            std::vector<uint8_t> out, buf(room);
            size_t pos = 0;
            PumpStatus st = PumpStatus::NeedsInput;
            for (int guard = 0; guard < 100000 && st != PumpStatus::End && st != PumpStatus::BadData; ++guard) {
                size_t end = pos < k ? k : z.size(), used = 0, got = 0;
                PumpSpan span{z.data() + pos, end - pos, buf.data(), buf.size(), 0, 0};
                st = inflate_run(s, &span);
                used = span.used;
                got = span.made;
                pos += used;
                out.insert(out.end(), buf.begin(), buf.begin() + got);
                if (st == PumpStatus::NeedsInput && pos == z.size()) break;
            }
            inflate_free(s, &ctx_);
            EXPECT_EQ(st, PumpStatus::End) << "split at " << k << " room " << room;
            EXPECT_TRUE(out == data) << "split at " << k << " room " << room;
        }
    }
}

// 40,000 stored bytes, then a deflate64 match of 1003 bytes from 32,774 back
// and one of 65,538 bytes from 1 back.
TEST_F(InflateRooms, Deflate64LongMatchesReachIntoEarlierCalls) {
    std::vector<uint8_t> lead(40000);
    for (size_t i = 0; i < lead.size(); ++i) lead[i] = static_cast<uint8_t>(i * 7 + i / 251);
    BitWriter w;
    w.stored(lead, false);
    w.fixed_header(true);
    w.fixed_litlen(285);
    w.put(1000, 16);
    w.fixed_dist(30);  // 32769 + 5
    w.put(5, 14);
    w.fixed_litlen(285);
    w.put(65535, 16);
    w.fixed_dist(0);
    w.fixed_litlen(256);
    std::vector<uint8_t> want = lead;
    for (int i = 0; i < 1003; ++i) want.push_back(want[want.size() - 32774]);
    want.insert(want.end(), 65538, want.back());
    for (const auto& rooms :
         std::vector<std::vector<size_t>>{{1u << 20}, {35000}, {77}, {33000, 9, 50000}, {100000}, {98305}}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(decode_rooms(w.out, &out, w.out.size(), rooms, InflateVariant::Deflate64), PumpStatus::End)
            << rooms[0];
        EXPECT_TRUE(out == want) << rooms[0];
    }
}

// Text with runs of rare bytes (long literal codes), some before long
// repeats: deflate64's longest lengths (16 extra bits) right after literals.
std::vector<uint8_t> rare_runs_before_long_repeats(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    for (uint32_t seg = 0; v.size() < n; ++seg) {
        for (int i = 0; i < 45; ++i) v.push_back(static_cast<uint8_t>("etaoin shrdlu\n"[rng() % 14]));
        for (uint32_t k = 3; k; --k) v.push_back(static_cast<uint8_t>(128 + rng() % 128));
        if (seg % 10) continue;
        const size_t d = 1 + rng() % std::min<size_t>(v.size(), 60000), l = 300 + rng() % 3000;
        for (size_t i = 0; i < l; ++i) v.push_back(v[v.size() - d]);
    }
    v.resize(n);
    return v;
}

// The raw stream of the only member of a zip file (sizes in its local header).
std::vector<uint8_t> only_member_stream(const std::vector<uint8_t>& zip) {
    auto u16 = [&](size_t o) { return static_cast<size_t>(zip[o] | zip[o + 1] << 8); };
    if (zip.size() < 30) return {};
    const size_t size = u16(18) | u16(20) << 16, start = 30 + u16(26) + u16(28);
    if (start + size > zip.size()) return {};
    return std::vector<uint8_t>(zip.begin() + start, zip.begin() + start + size);
}

TEST_F(InflateRooms, Deflate64From7zzInEveryRoom) {
    if (!ulmtest::run_tool("command -v 7zz >/dev/null")) GTEST_SKIP() << "no 7zz";
    const auto data = rare_runs_before_long_repeats(600000, 11);
    char dir[] = "/tmp/ulm-d64-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    std::ofstream(d + "/data.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    ASSERT_TRUE(ulmtest::run_tool("cd " + d + " && 7zz a -bso0 -bsp0 -tzip -mm=Deflate64 -mx=9 d64.zip data.bin"));
    std::ifstream f(d + "/d64.zip", std::ios::binary);
    const std::vector<uint8_t> zip((std::istreambuf_iterator<char>(f)), {});
    ulmtest::run_tool("rm -rf " + d);
    const auto z = only_member_stream(zip);
    ASSERT_FALSE(z.empty());
    for (const auto& rooms : std::vector<std::vector<size_t>>{{1u << 20}, {100000}, {77}, {33000, 9, 50000}}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(decode_rooms(z, &out, z.size(), rooms, InflateVariant::Deflate64), PumpStatus::End) << rooms[0];
        EXPECT_TRUE(out == data) << rooms[0];
    }
}

TEST_F(InflateRooms, NsisReachBeforeTheFirstByteCopiesZerosInEveryRoom) {
    BitWriter w;
    w.fixed_header(true);
    w.fixed_litlen('x');
    w.fixed_litlen(264);  // length 10
    w.fixed_dist(13);     // 97 + 0..31
    w.put(3, 5);          // distance 100
    w.fixed_litlen('y');
    w.fixed_litlen(256);
    std::vector<uint8_t> want = {'x'};
    want.insert(want.end(), 10, 0);
    want.push_back('y');
    for (const auto& rooms : std::vector<std::vector<size_t>>{{65536}, {3}}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(decode_rooms(w.out, &out, w.out.size(), rooms, InflateVariant::NsisLenNlen), PumpStatus::End);
        EXPECT_EQ(out, want);
        // Plain deflate calls the same reach bad data.
        out.clear();
        InflateError err = InflateError::None;
        EXPECT_EQ(decode_rooms(w.out, &out, w.out.size(), rooms, InflateVariant::Deflate, nullptr, &err),
                  PumpStatus::BadData);
        EXPECT_EQ(err, InflateError::DistanceTooFar);
    }
}

TEST_F(InflateRooms, DistanceTooFarAcrossCalls) {
    // 50,000 literal bytes decoded call by call, then a reach of 50,001.
    std::vector<uint8_t> lead(50000, 'q');
    BitWriter w;
    w.stored(lead, false);
    w.fixed_header(true);
    w.fixed_litlen(257);
    w.fixed_dist(31);  // deflate64: 49153 + 0..16383
    w.put(50001 - 49153, 14);
    w.fixed_litlen(256);
    for (const auto& rooms : std::vector<std::vector<size_t>>{{1u << 20}, {40000}, {77}}) {
        std::vector<uint8_t> out;
        InflateError err = InflateError::None;
        EXPECT_EQ(decode_rooms(w.out, &out, w.out.size(), rooms, InflateVariant::Deflate64, nullptr, &err),
                  PumpStatus::BadData);
        EXPECT_EQ(err, InflateError::DistanceTooFar);
        EXPECT_EQ(out.size(), 50000u);
    }
}

}  // namespace
