// The codec layer called directly, as the readers that share it do.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/codecs/strm_codecs.h"
#include "core/strm_codec.h"
#include "host/test_host.h"
#include "support/direct_host.h"
#include "support/module_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fx(const char* name) { return ulmtest::fixture_bytes(std::string("stream/") + name); }

class StreamCodecTest : public ulmtest::DirectTest {
protected:
    // Runs the whole input through c in one go, draining the output in
    // 64 KiB pieces; answers the last status.
    strm_status run(strm_codec_t* c, const Bytes& in, Bytes* out) {
        std::vector<uint8_t> window(1 << 16);
        uint64_t pos = 0;
        strm_status st = STRM_OK;
        for (int guard = 0; guard < 100000; ++guard) {
            uint64_t used = 0, made = 0;
            st = strm_codec_process(c, in.data() + pos, in.size() - pos, window.data(), window.size(), &used, &made,
                                    0, &ctx_);
            pos += used;
            out->insert(out->end(), window.begin(), window.begin() + static_cast<long>(made));
            if (st != STRM_OK) break;
        }
        return st;
    }
};

TEST_F(StreamCodecTest, CreateChecksIdAndArguments) {
    strm_codec_t* c = reinterpret_cast<strm_codec_t*>(1);
    EXPECT_EQ(strm_codec_create(0, &c, &ctx_), STRM_BAD_ARG);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(strm_codec_create(8, &c, &ctx_), STRM_BAD_ARG);
    EXPECT_EQ(strm_codec_create(STRM_CODEC_ZLIB, nullptr, &ctx_), STRM_BAD_ARG);
    EXPECT_EQ(strm_codec_create(STRM_CODEC_ZLIB, &c, nullptr), STRM_BAD_ARG);

    ASSERT_EQ(strm_codec_create(STRM_CODEC_COPY, &c, &ctx_), STRM_OK);
    uint8_t b[4] = {1, 2, 3, 4}, o[4];
    uint64_t used = 0, made = 0;
    EXPECT_EQ(strm_codec_process(c, b, 4, o, 4, &used, &made, 1, &ctx_), STRM_BAD_ARG);  // flags must be 0
    EXPECT_EQ(strm_codec_process(c, nullptr, 4, o, 4, &used, &made, 0, &ctx_), STRM_BAD_ARG);
    EXPECT_EQ(strm_codec_process(c, b, 4, o, 4, &used, &made, 0, &ctx_), STRM_OK);
    strm_codec_destroy(&c, &ctx_);
    EXPECT_EQ(c, nullptr);
    strm_codec_destroy(&c, &ctx_);
}

TEST_F(StreamCodecTest, ProgressTurnsNeedInputIntoOk) {
    // Half a zlib stream: the decoder wants more, but the call made progress.
    Bytes in = fx("plain.zlib");
    strm_codec_t* c = nullptr;
    ASSERT_EQ(strm_codec_create(STRM_CODEC_ZLIB, &c, &ctx_), STRM_OK);
    std::vector<uint8_t> out(1 << 16);
    uint64_t used = 0, made = 0;
    EXPECT_EQ(strm_codec_process(c, in.data(), in.size() / 2, out.data(), out.size(), &used, &made, 0, &ctx_),
              STRM_OK);
    EXPECT_EQ(used, in.size() / 2);
    EXPECT_EQ(strm_codec_process(c, nullptr, 0, out.data(), out.size(), &used, &made, 0, &ctx_), STRM_NEED_INPUT);
    strm_codec_destroy(&c, &ctx_);
}

TEST_F(StreamCodecTest, FailureIsStickyAcrossReset) {
    strm_codec_t* c = nullptr;
    ASSERT_EQ(strm_codec_create(STRM_CODEC_GZIP, &c, &ctx_), STRM_OK);
    Bytes out;
    EXPECT_EQ(run(c, fx("plain-corrupt.gz"), &out), STRM_DATA_ERROR);
    EXPECT_EQ(strm_codec_reset(c, &ctx_), STRM_OK);
    Bytes good = fx("plain.gz");
    uint8_t o[16];
    uint64_t used = 9, made = 9;
    EXPECT_EQ(strm_codec_process(c, good.data(), good.size(), o, sizeof o, &used, &made, 0, &ctx_),
              STRM_DATA_ERROR);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(made, 0u);
    strm_codec_destroy(&c, &ctx_);
}

TEST_F(StreamCodecTest, BrotliRingBufferAboveTheCapIsNoMemory) {
    // The 28-byte stream of 20 MB of zeros needs a 32 MiB ring buffer: it
    // decodes under the real cap, and a codec whose callbacks refuse requests
    // above 1 MiB fails with no memory rather than a decoder failure.
    Bytes in = fx("zeros-large.br");
    strm_codec_t* c = nullptr;
    ASSERT_EQ(strm_codec_create(STRM_CODEC_BROTLI, &c, &ctx_), STRM_OK);
    Bytes out;
    EXPECT_EQ(run(c, in, &out), STRM_NO_PROGRESS);
    EXPECT_EQ(out.size(), 20000000u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 20000000);
    strm_codec_destroy(&c, &ctx_);

    ASSERT_EQ(strm_codec_create(STRM_CODEC_BROTLI, &c, &ctx_), STRM_OK);
    static_cast<BrotliPump*>(c->state)->alloc_cap = 1u << 20;
    uint64_t before = host_.peak_bytes();
    out.clear();
    EXPECT_EQ(run(c, in, &out), STRM_NO_MEMORY);
    EXPECT_LT(host_.peak_bytes() - before, 2u << 20);
    strm_codec_destroy(&c, &ctx_);
}

}  // namespace
