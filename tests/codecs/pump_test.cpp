// The library adapters: each framing decodes in any cut of input and room,
// damaged data gets its own answer, and everything allocated goes back to the
// host.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "codecs/bzip2_pump.h"
#include "codecs/lzma_sdk.h"
#include "codecs/zlib_pump.h"
#include "support/direct_host.h"

namespace {

using ulmtest::DirectTest;

std::vector<uint8_t> sample_text() {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; v.size() < 70000; ++i) {
        char line[64];
        int n = std::snprintf(line, sizeof line, "line %u of the sample, %u\n", i, i * 2654435761u % 1000);
        v.insert(v.end(), line, line + n);
    }
    return v;
}

std::vector<uint8_t> zlib_pack(const std::vector<uint8_t>& plain, int bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, plain.size()) + 64);
    z.next_in = const_cast<uint8_t*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Runs a pump over packed in pieces of `step` bytes into 1000 bytes of room at
// a time; answers the last status and what was made.
template <class Pump, class Run>
PumpStatus drain(Pump* p, const std::vector<uint8_t>& packed, uint64_t step, std::vector<uint8_t>* made, Run run) {
    uint8_t room[1000];
    uint64_t at = 0;
    PumpStatus s = PumpStatus::Ok;
    for (int guard = 0; guard < 1000000; ++guard) {
        if (p->avail_in == 0 && at < packed.size()) {
            p->next_in = packed.data() + at;
            p->avail_in = packed.size() - at < step ? packed.size() - at : step;
            at += p->avail_in;
        }
        p->next_out = room;
        p->avail_out = sizeof room;
        s = run(p);
        made->insert(made->end(), room, room + (sizeof room - p->avail_out));
        if (s != PumpStatus::Ok) return s;
    }
    return s;
}

class ZlibPumpTest : public DirectTest {};

TEST_F(ZlibPumpTest, EveryFramingDecodesInAnyCut) {
    const std::vector<uint8_t> plain = sample_text();
    for (int bits : {ZLIB_FRAMING_RAW, ZLIB_FRAMING_ZLIB, ZLIB_FRAMING_GZIP}) {
        const std::vector<uint8_t> packed = zlib_pack(plain, bits);
        for (uint64_t step : {1u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << "bits " << bits << " step " << step);
            ZlibPump p;
            ASSERT_EQ(zlib_pump_create(&p, bits, &ctx_), PumpStatus::Ok);
            std::vector<uint8_t> made;
            EXPECT_EQ(drain(&p, packed, step, &made, [](ZlibPump* q) { return zlib_pump_run(q); }), PumpStatus::End);
            EXPECT_EQ(made, plain);
            EXPECT_EQ(p.total_in, packed.size());
            zlib_pump_free(&p);
        }
    }
}

TEST_F(ZlibPumpTest, DamagedCutAndResetStreams) {
    const std::vector<uint8_t> plain = sample_text();
    std::vector<uint8_t> packed = zlib_pack(plain, ZLIB_FRAMING_ZLIB);
    ZlibPump p;
    ASSERT_EQ(zlib_pump_create(&p, ZLIB_FRAMING_ZLIB, &ctx_), PumpStatus::Ok);

    // A stream cut short, told it has all its input, cannot go on.
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
    std::vector<uint8_t> made;
    EXPECT_EQ(drain(&p, cut, 1u << 20, &made, [](ZlibPump* q) { return zlib_pump_run(q, true); }), PumpStatus::Stalled);

    // After a reset the same record reads a whole stream.
    ASSERT_EQ(zlib_pump_reset(&p), PumpStatus::Ok);
    made.clear();
    p.avail_in = 0;
    EXPECT_EQ(drain(&p, packed, 4096, &made, [](ZlibPump* q) { return zlib_pump_run(q); }), PumpStatus::End);
    EXPECT_EQ(made, plain);

    // A wrong Adler-32 is damaged data.
    packed.back() ^= 1;
    ASSERT_EQ(zlib_pump_reset(&p), PumpStatus::Ok);
    made.clear();
    p.avail_in = 0;
    EXPECT_EQ(drain(&p, packed, 4096, &made, [](ZlibPump* q) { return zlib_pump_run(q); }), PumpStatus::BadData);
    zlib_pump_free(&p);
    zlib_pump_free(&p);  // harmless twice
}

class Bzip2PumpTest : public DirectTest {};

TEST_F(Bzip2PumpTest, DecodesAndTellsBadMagicFromBadData) {
    const std::vector<uint8_t> plain = sample_text();
    std::vector<uint8_t> packed(plain.size() + plain.size() / 100 + 600);
    unsigned packed_len = static_cast<unsigned>(packed.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packed_len,
                                       const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                       static_cast<unsigned>(plain.size()), 1, 0, 0),
              BZ_OK);
    packed.resize(packed_len);
    auto run = [](Bzip2Pump* q) { return bzip2_pump_run(q); };

    struct Case {
        const char* what;
        size_t at;  // byte flipped; SIZE_MAX: none
        PumpStatus want;
    };
    const Case cases[] = {
        {"whole", SIZE_MAX, PumpStatus::End},
        {"signature", 0, PumpStatus::BadMagic},
        {"stream checksum", packed.size() - 2, PumpStatus::BadData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> in = packed;
        if (c.at != SIZE_MAX) in[c.at] ^= 0x10;
        Bzip2Pump p;
        ASSERT_EQ(bzip2_pump_create(&p, 0, 0, &ctx_), PumpStatus::Ok);
        std::vector<uint8_t> made;
        EXPECT_EQ(drain(&p, in, 333, &made, run), c.want);
        if (c.want == PumpStatus::End) {
            EXPECT_EQ(made, plain);
            // Past the end the library refuses the call.
            p.next_out = made.data();
            p.avail_out = 1;
            EXPECT_EQ(bzip2_pump_run(&p), PumpStatus::Misuse);
        }
        bzip2_pump_free(&p);
    }
}

std::vector<uint8_t> bzip2_pack(const std::vector<uint8_t>& plain, int level) {
    std::vector<uint8_t> packed(plain.size() + plain.size() / 100 + 600);
    unsigned n = static_cast<unsigned>(packed.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &n,
                                       const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                       static_cast<unsigned>(plain.size()), level, 0, 0),
              BZ_OK);
    packed.resize(n);
    return packed;
}

// A reset decompressor reads the next stream with the blocks the last one
// was given (a stream of a few bytes cost a fresh table of up to 3.6 MB), of
// whatever block size the stream has, in the fast and the small mode; the
// host gets everything back when it is freed.
TEST_F(Bzip2PumpTest, ResetReadsTheNextStreamWithTheSameBlocks) {
    const std::vector<uint8_t> plain = sample_text();
    auto run = [](Bzip2Pump* q) { return bzip2_pump_run(q); };
    const int levels[] = {1, 1, 9, 9, 1, 3};
    for (int small : {0, 1}) {
        SCOPED_TRACE(small ? "small" : "fast");
        Bzip2Pump p;
        ASSERT_EQ(bzip2_pump_create(&p, 0, small, &ctx_), PumpStatus::Ok);
        uint64_t allocations_after_first = 0;
        for (size_t i = 0; i < sizeof levels / sizeof levels[0]; ++i) {
            SCOPED_TRACE(testing::Message() << "stream " << i << " level " << levels[i]);
            if (i) ASSERT_EQ(bzip2_pump_reset(&p), PumpStatus::Ok);
            std::vector<uint8_t> made;
            p.avail_in = 0;
            EXPECT_EQ(drain(&p, bzip2_pack(plain, levels[i]), 4096, &made, run), PumpStatus::End);
            EXPECT_EQ(made, plain);
            if (i == 0) allocations_after_first = host_.allocations();
            // A second stream of the same block size takes nothing more.
            if (i == 1) EXPECT_EQ(host_.allocations(), allocations_after_first);
        }
        bzip2_pump_free(&p);
        EXPECT_EQ(host_.live_allocations(), 0u);
    }
    Bzip2Pump p;
    ASSERT_EQ(bzip2_pump_create(&p, 0, 0, &ctx_), PumpStatus::Ok);
    host_.faults().fail_alloc_at = host_.allocations() + 1;
    EXPECT_EQ(bzip2_pump_reset(&p), PumpStatus::Ok);  // the state it had is taken back
    std::vector<uint8_t> made;
    EXPECT_EQ(drain(&p, bzip2_pack(plain, 1), 4096, &made, run), PumpStatus::NoMemory);  // a new block table
    host_.faults().fail_alloc_at = 0;
    bzip2_pump_free(&p);
    bzip2_pump_free(&p);  // harmless twice
}

class LzmaPumpTest : public DirectTest {};

// LZMA2 stored chunks (control 1: dictionary reset, then 2: no reset; the
// size less one as u16 big-endian) and the end byte 0, decoded into a window
// smaller than the output, which the reader empties and rewinds.
TEST_F(LzmaPumpTest, Lzma2ChunksThroughAWindowOfTheReaders) {
    std::vector<uint8_t> plain(5000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + i / 256);
    std::vector<uint8_t> packed;
    for (size_t at = 0; at < plain.size(); at += 3000) {
        const size_t n = plain.size() - at < 3000 ? plain.size() - at : 3000;
        packed.push_back(at == 0 ? 1 : 2);
        packed.push_back(static_cast<uint8_t>((n - 1) >> 8));
        packed.push_back(static_cast<uint8_t>(n - 1));
        packed.insert(packed.end(), plain.begin() + at, plain.begin() + at + n);
    }
    packed.push_back(0);

    LzmaPump p;
    lzma_pump_create(&p, &ctx_);
    ASSERT_EQ(lzma2_pump_props(&p, 0), PumpStatus::Ok);
    EXPECT_EQ(lzma2_dict_size(0), 4096u);
    std::vector<uint8_t> window(4096);
    lzma_pump_start(&p);
    lzma_pump_set_window(&p, window.data(), window.size(), window.size());

    std::vector<uint8_t> made;
    uint64_t at = 0;
    LzmaEnd end = LzmaEnd::Going;
    for (int guard = 0; guard < 100 && end != LzmaEnd::Mark; ++guard) {
        if (lzma_pump_pos(&p) == lzma_pump_window_size(&p)) lzma_pump_rewind(&p);
        const uint64_t start = lzma_pump_pos(&p);
        uint64_t in_len = packed.size() - at < 1000 ? packed.size() - at : 1000;
        ASSERT_EQ(lzma_pump_to_window(&p, lzma_pump_window_size(&p), packed.data() + at, &in_len, &end),
                  PumpStatus::Ok);
        at += in_len;
        made.insert(made.end(), window.begin() + static_cast<long>(start), window.begin() + static_cast<long>(lzma_pump_pos(&p)));
    }
    EXPECT_EQ(end, LzmaEnd::Mark);
    EXPECT_EQ(at, packed.size());
    EXPECT_EQ(made, plain);

    // Properties beyond the largest dictionary are refused.
    LzmaPump q;
    lzma_pump_create(&q, &ctx_);
    EXPECT_EQ(lzma2_pump_props(&q, 41), PumpStatus::Unsupported);
    lzma_pump_free(&q);
    lzma_pump_free(&p);
}

}  // namespace
