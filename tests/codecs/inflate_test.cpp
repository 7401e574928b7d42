/*
 * Checks the inflate decoder against zlib: seeded pseudo-random data is compressed by zlib,
 * decoded through inflate_run in input and output pieces of several sizes, and compared with the
 * original. The fixture owns the host and the context from which decode creates a decoder for each
 * run. Its teardown expects no live allocations, so decode has to destroy that decoder before it
 * returns.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/inflate.h"
#include "host/test_host.h"

namespace {

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& in, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    // Negative window bits make zlib write raw deflate, with no header or checksum trailer; 15
    // gives a 32 KiB window.
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
    // The room has to cover the worst case, because deflate is called just once to finish the
    // whole stream.
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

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
                    // The length may exceed the distance, so the copy reads bytes it has just
                    // added: d = 1 and l = 5 repeat the last byte five times. Distances above
                    // 32768 lie beyond deflate's window.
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

class Inflate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(host_ctx_init(&ctx_, host_.core(), host_.handle()), 0); }
    void TearDown() override { EXPECT_EQ(host_.live_allocations(), 0u); }

    // Decodes feeding `chunk` input bytes and taking at most `out_chunk` at a time.
    InflateStatus decode(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, size_t chunk, size_t out_chunk,
                         InflateVariant v = InflateVariant::Deflate, InflateError* err = nullptr) {
        inflate_t* s = inflate_create(&ctx_);
        EXPECT_NE(s, nullptr);
        inflate_reset(s, v);
        size_t pos = 0;
        InflateStatus st;
        std::vector<uint8_t> buf(out_chunk);
        for (;;) {
            // Once the input is used up n is 0, and the loop goes on calling to drain output still
            // pending.
            size_t n = std::min(chunk, in.size() - pos), used = 0, got = 0;
            st = inflate_run(s, in.data() + pos, n, &used, buf.data(), buf.size(), &got);
            pos += used;
            out->insert(out->end(), buf.begin(), buf.begin() + got);
            if (st == InflateStatus::Done || st == InflateStatus::Error) break;
            // NeedsInput with bytes left only means this piece is spent; at the end of the input
            // it means a cut stream, and looping on would never finish.
            if (st == InflateStatus::NeedsInput && pos == in.size()) break;
        }
        if (err) *err = inflate_error(s);
        inflate_destroy(s, &ctx_);
        return st;
    }

    ulmhost::TestHost host_;
    host_ctx_t ctx_{};
};

TEST_F(Inflate, MatchesZlibAcrossLevelsAndChunkings) {
    for (uint32_t seed : {1u, 2u}) {
        auto data = sample(700000 + seed * 12345, seed);
        for (int level : {0, 1, 6, 9}) {
            for (int strat : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
                auto z = deflate_raw(data, level, strat);
                struct {
                    size_t in, out;
                } cases[] = {{z.size(), 1 << 20}, {1, 1 << 20}, {7, 333}, {4096, 65536}, {z.size(), 1}};
                for (auto c : cases) {
                    // Both samples exceed 700,000 bytes, so one-byte output, at least one call per
                    // byte, runs at level 6 only.
                    if (c.out == 1 && data.size() > 100000 && level != 6) continue;  // keep it quick
                    std::vector<uint8_t> out;
                    EXPECT_EQ(decode(z, &out, c.in, c.out), InflateStatus::Done)
                        << "level " << level << " strat " << strat << " chunks " << c.in << "/" << c.out;
                    EXPECT_TRUE(out == data) << "level " << level << " strat " << strat;
                }
            }
        }
    }
}

}  // namespace
