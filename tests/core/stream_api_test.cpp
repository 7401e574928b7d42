// The stream decompressor through the module's operation table, as the host
// drives it: every method over its fixtures, fed whole and byte by byte,
// truncated and corrupt inputs, resets, the memory cap and allocation failures.
#include <cstring>
#include <string>
#include <vector>

#include "support/module_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fx(const std::string& name) { return ulmtest::fixture_bytes("stream/" + name); }
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The sample (plain.bin) in the encoding of each method, by method number.
const char* const kPlainIn[] = {"", "plain.br", "plain.zlib", "plain.deflate", "plain.gz", "plain.b64", "plain.bin",
                                "plain.lzma"};

struct Decoded {
    Bytes out;
    int rc = 0;              // the last answer of process
    int err = 0;
    uint64_t consumed = 0;
};

class StreamApiTest : public ulmtest::ModuleTest {
protected:
    void TearDown() override {
        for (strm_t* s : open_) api()->stream_close(s);
        open_.clear();
        ModuleTest::TearDown();
    }

    strm_t* open(uint32_t method, int* err = nullptr) {
        int e = -1;
        strm_t* s = api()->stream_open(inst(), host().core(), host().handle(), method, err ? err : &e);
        if (s) open_.push_back(s);
        return s;
    }
    void close(strm_t* s) {
        std::erase(open_, s);
        api()->stream_close(s);
    }

    int process(strm_t* s, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t cap, uint64_t* used,
                uint64_t* made, int* err) {
        strm_bufs_t b{in, in_len, out, cap};
        return api()->stream_process(s, &b, used, made, err);
    }

    // Feeds `in` at most in_step bytes per call into an output window of
    // out_step bytes, until the stream ends, wants input that is not there,
    // or fails.
    Decoded decode(strm_t* s, const Bytes& in, uint64_t in_step = ~0ull, uint64_t out_step = 1 << 16) {
        Decoded r;
        Bytes window(out_step);
        uint64_t pos = 0;
        for (int guard = 0; guard < 50'000'000; ++guard) {
            uint64_t feed = std::min<uint64_t>(in_step, in.size() - pos);
            uint64_t used = 0, made = 0;
            r.rc = process(s, in.data() + pos, feed, window.data(), out_step, &used, &made, &r.err);
            EXPECT_LE(used, feed);
            EXPECT_LE(made, out_step);
            pos += used;
            r.out.insert(r.out.end(), window.begin(), window.begin() + static_cast<long>(made));
            if (r.rc < 0) break;
            if (r.rc == 1 && (pos == in.size() || used == 0)) break;
            if (r.rc == 2 && pos == in.size()) break;
        }
        r.consumed = pos;
        return r;
    }

    Decoded decode_fresh(uint32_t method, const Bytes& in, uint64_t in_step = ~0ull, uint64_t out_step = 1 << 16) {
        strm_t* s = open(method);
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        Decoded r = decode(s, in, in_step, out_step);
        close(s);
        return r;
    }

private:
    std::vector<strm_t*> open_;
};

struct Case {
    uint32_t method;
    const char* file;
    const char* plain;
};

// Every method over its fixtures, with the plain text each decodes to.
const Case kGood[] = {
    {1, "plain.br", "plain.bin"},       {1, "second.br", "second.bin"},
    {1, "plain-large.br", "plain.bin"}, {2, "plain.zlib", "plain.bin"},
    {2, "second.zlib", "second.bin"},   {3, "plain.deflate", "plain.bin"},
    {3, "second.deflate", "second.bin"}, {4, "plain.gz", "plain.bin"},
    {4, "second.gz", "second.bin"},     {4, "plain-named.gz", "plain.bin"},
    {5, "plain.b64", "plain.bin"},      {5, "second.b64", "second.bin"},
    {6, "plain.bin", "plain.bin"},      {7, "plain.lzma", "plain.bin"},
    {7, "second.lzma", "second.bin"},   {7, "plain-known.lzma", "plain.bin"},
    {7, "plain-bigdict.lzma", "plain.bin"},
};

TEST_F(StreamApiTest, EveryMethodDecodesItsFixturesInAnySplit) {
    for (const Case& c : kGood) {
        SCOPED_TRACE(c.file);
        Bytes in = fx(c.file), want = fx(c.plain);
        ASSERT_FALSE(in.empty());
        struct Split {
            uint64_t in_step, out_step;
        };
        for (Split sp : {Split{~0ull, 1 << 16}, Split{1, 1 << 16}, Split{~0ull, 1}, Split{1, 1}, Split{7, 13}}) {
            SCOPED_TRACE(testing::Message() << "in " << sp.in_step << " out " << sp.out_step);
            Decoded r = decode_fresh(c.method, in, sp.in_step, sp.out_step);
            EXPECT_EQ(r.rc, 1) << "err " << r.err;
            EXPECT_EQ(r.consumed, in.size());
            EXPECT_TRUE(r.out == want) << r.out.size() << " bytes, want " << want.size();
        }
    }
}

TEST_F(StreamApiTest, TruncatedInputWantsMoreAndKeepsWhatDecoded) {
    const Case cases[] = {
        {1, "plain-trunc.br", "plain.bin"},   {2, "plain-trunc.zlib", "plain.bin"},
        {3, "plain-trunc.deflate", "plain.bin"}, {4, "plain-trunc.gz", "plain.bin"},
        {5, "plain-trunc.b64", "plain.bin"},  {7, "plain-trunc.lzma", "plain.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes in = fx(c.file), want = fx(c.plain);
        for (uint64_t step : {~0ull, 1ull}) {
            Decoded r = decode_fresh(c.method, in, step);
            EXPECT_EQ(r.rc, 2) << "err " << r.err;
            EXPECT_EQ(r.consumed, in.size());
            ASSERT_LT(r.out.size(), want.size());
            EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), want.begin()));
        }
    }
}

TEST_F(StreamApiTest, CorruptInputFailsAndStaysFailed) {
    struct Bad {
        uint32_t method;
        const char* file;
        int err;
    };
    // zlib and Brotli report bad data alike; the LZMA SDK's failures are
    // the decoder's own.
    const Bad cases[] = {
        {2, "plain-corrupt.zlib", 11}, {3, "plain-corrupt.deflate", 11}, {4, "plain-corrupt.gz", 11},
        {7, "plain-corrupt.lzma", 14}, {1, "plain-corrupt.br", 11},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes in = fx(c.file);
        for (uint64_t step : {~0ull, 1ull}) {
            strm_t* s = open(c.method);
            ASSERT_NE(s, nullptr);
            Decoded r = decode(s, in, step);
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.err, c.err);
            // Every later call fails the same way without touching the buffers,
            // and a reset does not lift it.
            uint8_t out[64];
            for (int round = 0; round < 2; ++round) {
                uint64_t used = 99, made = 99;
                int err = 0;
                EXPECT_EQ(process(s, in.data(), in.size(), out, sizeof out, &used, &made, &err), -1);
                EXPECT_EQ(err, c.err);
                EXPECT_EQ(used, 0u);
                EXPECT_EQ(made, 0u);
                EXPECT_EQ(api()->stream_reset(s, &err), 0);
            }
            close(s);
        }
    }
}

TEST_F(StreamApiTest, ResetDecodesASecondInput) {
    const char* ext[] = {"", "br", "zlib", "deflate", "gz", "b64", "bin", "lzma"};
    Bytes plain = fx("plain.bin"), second = fx("second.bin");
    for (uint32_t m = 1; m <= 7; ++m) {
        SCOPED_TRACE(m);
        std::string e = ext[m];
        Bytes first_in = fx("plain." + e), second_in = fx("second." + e);
        strm_t* s = open(m);
        ASSERT_NE(s, nullptr);
        Decoded r = decode(s, first_in, 5);
        EXPECT_TRUE(r.out == plain);
        int err = -1;
        ASSERT_EQ(api()->stream_reset(s, &err), 0);
        EXPECT_EQ(err, 0);
        r = decode(s, second_in, 3);
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.out == second);

        // A reset in the middle of an input drops what was under way.
        ASSERT_EQ(api()->stream_reset(s, &err), 0);
        Bytes half(first_in.begin(), first_in.begin() + static_cast<long>(first_in.size() / 2));
        decode(s, half);
        ASSERT_EQ(api()->stream_reset(s, &err), 0);
        r = decode(s, second_in);
        EXPECT_TRUE(r.out == second);
        close(s);
    }
}

TEST_F(StreamApiTest, OpenAndProcessCheckTheirArguments) {
    for (uint32_t m : {0u, 8u, 1000u}) {
        int err = 0;
        EXPECT_EQ(open(m, &err), nullptr);
        EXPECT_EQ(err, 12);
    }
    int err = 0;
    EXPECT_EQ(api()->stream_open(nullptr, host().core(), host().handle(), 2, &err), nullptr);

    strm_t* s = open(2, &err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(err, 0);
    uint8_t buf[4] = {};
    uint64_t used = 0, made = 0;
    strm_bufs_t null_in{nullptr, 4, buf, 4}, null_out{buf, 4, nullptr, 4}, ok{buf, 0, buf, 4};
    EXPECT_EQ(api()->stream_process(s, &null_in, &used, &made, &err), -1);
    EXPECT_EQ(err, 12);
    EXPECT_EQ(api()->stream_process(s, &null_out, &used, &made, &err), -1);
    EXPECT_EQ(api()->stream_process(s, &ok, nullptr, &made, &err), -1);
    EXPECT_EQ(api()->stream_process(s, nullptr, &used, &made, &err), -1);
    EXPECT_EQ(api()->stream_process(nullptr, &ok, &used, &made, &err), -1);
    EXPECT_EQ(api()->stream_reset(nullptr, &err), -1);
    EXPECT_EQ(err, 12);
    // Argument errors are not the stream's failure: it still works.
    Bytes plain = fx("plain.bin");
    EXPECT_TRUE(decode(s, fx("plain.zlib")).out == plain);
    api()->stream_close(nullptr);
}

TEST_F(StreamApiTest, EmptyBuffersAreAcceptedEverywhere) {
    // A null output of capacity 0 (feeding input only) and a null input of
    // length 0 (draining output only) are legal calls for every method and
    // leave the stream able to finish.
    // The answers: 0 progress, 1 nothing to do, 2 more input wanted. The
    // decoders take input without room; base64 and copy wait for room.
    const int feed_only[8] = {0, 0, 0, 0, 0, 1, 1, 0};
    const int drain_only[8] = {0, 2, 2, 2, 2, 1, 1, 2};
    Bytes plain = fx("plain.bin");
    for (uint32_t m = 1; m <= 7; ++m) {
        SCOPED_TRACE(m);
        Bytes in = fx(kPlainIn[m]);
        strm_t* s = open(m);
        ASSERT_NE(s, nullptr);
        uint64_t used = 0, made = 0;
        int err = 0;
        int rc = process(s, in.data(), 20, nullptr, 0, &used, &made, &err);
        EXPECT_EQ(rc, feed_only[m]) << err;
        EXPECT_EQ(made, 0u);
        uint8_t out[16];
        rc = process(s, nullptr, 0, out, sizeof out, &used, &made, &err);
        EXPECT_EQ(rc, drain_only[m]) << err;
        close(s);
    }
    // The same with a whole decode interleaved with empty calls.
    strm_t* s = open(2);
    Bytes in = fx("plain.zlib");
    Bytes out;
    uint8_t win[100];
    uint64_t pos = 0;
    int rc = 0, err = 0;
    for (int i = 0; i < 100000 && rc != 1; ++i) {
        uint64_t used = 0, made = 0;
        if (i % 2) {
            rc = process(s, in.data() + pos, std::min<uint64_t>(50, in.size() - pos), nullptr, 0, &used, &made, &err);
        } else {
            rc = process(s, nullptr, 0, win, sizeof win, &used, &made, &err);
            if (rc == 2) rc = 0;  // wants input: the next odd round gives it
        }
        ASSERT_TRUE(rc == 0 || rc == 1 || rc == 2) << rc << " " << err;
        pos += used;
        out.insert(out.end(), win, win + made);
        if (rc == 1 && pos < in.size()) rc = 0;
    }
    EXPECT_TRUE(out == plain);
}

TEST_F(StreamApiTest, CopyTakesWhatFits) {
    strm_t* s = open(6);
    Bytes in = text("abcdefgh");
    uint8_t out[5];
    uint64_t used = 0, made = 0;
    int err = -1;
    EXPECT_EQ(process(s, in.data(), in.size(), out, sizeof out, &used, &made, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(used, 5u);
    EXPECT_EQ(made, 5u);
    EXPECT_EQ(std::memcmp(out, "abcde", 5), 0);
    EXPECT_EQ(process(s, nullptr, 0, out, sizeof out, &used, &made, &err), 1);
    EXPECT_EQ(process(s, in.data(), in.size(), nullptr, 0, &used, &made, &err), 1);
}

TEST_F(StreamApiTest, Base64EndsAtPadding) {
    Decoded r = decode_fresh(5, text("QUJD"));
    EXPECT_TRUE(r.out == text("ABC"));

    strm_t* s = open(5);
    Bytes in = text("QUI=QUJD");
    uint8_t out[16];
    uint64_t used = 0, made = 0;
    int err = 0;
    EXPECT_EQ(process(s, in.data(), in.size(), out, sizeof out, &used, &made, &err), 0);
    EXPECT_EQ(used, 4u);
    ASSERT_EQ(made, 2u);
    EXPECT_EQ(std::memcmp(out, "AB", 2), 0);
    // After the end nothing more is read.
    EXPECT_EQ(process(s, in.data() + 4, 4, out, sizeof out, &used, &made, &err), 1);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(process(s, nullptr, 0, out, sizeof out, &used, &made, &err), 1);
}

// The 13-byte .lzma header of a stream: properties lc=3 lp=0 pb=2 (0x5D),
// a dictionary size and the unpacked size.
Bytes lzma_header(uint32_t dict, uint64_t size) {
    Bytes h{0x5D};
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(dict >> (8 * i)));
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return h;
}

TEST_F(StreamApiTest, LzmaGathersItsHeaderByteByByte) {
    Bytes in = fx("plain.lzma");
    strm_t* s = open(7);
    uint8_t out[64];
    for (int i = 0; i < 13; ++i) {
        uint64_t used = 0, made = 0;
        int err = 0;
        EXPECT_EQ(process(s, in.data() + i, 1, out, sizeof out, &used, &made, &err), 0) << i;
        EXPECT_EQ(used, 1u);
        EXPECT_EQ(made, 0u);
    }
    Bytes rest(in.begin() + 13, in.end());
    Decoded r = decode(s, rest);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out == fx("plain.bin"));
}

TEST_F(StreamApiTest, LzmaOfKnownSizeZero) {
    // An empty stream: the range coder's five opening bytes, nothing else.
    Bytes in = lzma_header(1 << 16, 0);
    for (int i = 0; i < 5; ++i) in.push_back(0);
    strm_t* s = open(7);
    uint8_t out[16];
    uint64_t used = 0, made = 0;
    int err = 0;
    EXPECT_EQ(process(s, in.data(), in.size(), out, sizeof out, &used, &made, &err), 0) << err;
    EXPECT_EQ(used, in.size());
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(process(s, nullptr, 0, out, sizeof out, &used, &made, &err), 1);
}

TEST_F(StreamApiTest, LzmaEndMarkerBeforeTheKnownSizeIsShortData) {
    // The unknown-size stream ends with a marker; announcing more bytes than
    // it holds makes that marker come too early.
    Bytes in = fx("plain.lzma");
    uint64_t more = fx("plain.bin").size() + 10;
    for (int i = 0; i < 8; ++i) in[5 + i] = static_cast<uint8_t>(more >> (8 * i));
    Decoded r = decode_fresh(7, in);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, 11);
}

TEST_F(StreamApiTest, LzmaDictionaryAboveTheCapIsRefusedBeforeAllocating) {
    // 13 bytes naming a 4 GiB dictionary and no size: no memory, no attempt.
    for (uint32_t dict : {0xFFFFFFFFu, (256u << 20) + 1}) {
        strm_t* s = open(7);
        uint64_t before = host().peak_bytes();
        Bytes in = lzma_header(dict, ~0ull);
        in.insert(in.end(), 5, 0);
        Decoded r = decode(s, in);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, 10);
        EXPECT_LT(host().peak_bytes() - before, 1u << 20);
        close(s);
    }
    // The same dictionary with a small known size is allocated at that size.
    uint64_t before = host().peak_bytes();
    Decoded r = decode_fresh(7, fx("plain-bigdict.lzma"));
    EXPECT_TRUE(r.out == fx("plain.bin"));
    EXPECT_LT(host().peak_bytes() - before, 1u << 20);
}

TEST_F(StreamApiTest, BrotliLargeWindowCostsOnlyWhatTheOutputNeeds) {
    // Window 2^30 announced, 5 KiB of output: the ring buffer stays small.
    uint64_t before = host().peak_bytes();
    Decoded r = decode_fresh(1, fx("plain-large.br"));
    EXPECT_TRUE(r.out == fx("plain.bin"));
    EXPECT_LT(host().peak_bytes() - before, 1u << 20);
}

TEST_F(StreamApiTest, AllocationFailuresAnswerNoMemory) {
    // The answers: 0 progress, 1 nothing to do, 2 more input wanted. The
    // decoders take input without room; base64 and copy wait for room.
    const int feed_only[8] = {0, 0, 0, 0, 0, 1, 1, 0};
    const int drain_only[8] = {0, 2, 2, 2, 2, 1, 1, 2};
    Bytes plain = fx("plain.bin");
    for (uint32_t m = 1; m <= 7; ++m) {
        SCOPED_TRACE(m);
        Bytes in = fx(kPlainIn[m]);
        uint64_t start = host().allocations();
        ASSERT_TRUE(decode_fresh(m, in).out == plain);
        uint64_t used_allocs = host().allocations() - start;
        for (uint64_t n = 1; n <= used_allocs; ++n) {
            SCOPED_TRACE(n);
            host().faults().fail_alloc_at = host().allocations() + n;
            int err = 0;
            strm_t* s = open(m, &err);
            if (!s) {
                EXPECT_EQ(err, 10);
                continue;
            }
            Decoded r = decode(s, in);
            close(s);
            if (r.rc < 0) EXPECT_EQ(r.err, 10);
            else EXPECT_TRUE(r.out == plain);
        }
        host().faults().fail_alloc_at = 0;
    }
}

// A reset remakes the decoder's state: one the host refused memory answers
// the want of it, as the open and process do, and the stream keeps failing
// with it (it has no decoder left); one that could do without what was
// refused fails all the same.
TEST_F(StreamApiTest, AResetTheHostRefusedMemoryAnswersNoMemory) {
    Bytes plain = fx("plain.bin");
    for (uint32_t m = 1; m <= 7; ++m) {
        SCOPED_TRACE(m);
        strm_t* s = open(m);
        ASSERT_NE(s, nullptr);
        int err = -1;
        const uint64_t start = host().allocations();
        ASSERT_EQ(api()->stream_reset(s, &err), 0);
        const uint64_t reset_allocs = host().allocations() - start;
        close(s);
        for (uint64_t n = 1; n <= reset_allocs; ++n) {
            SCOPED_TRACE(n);
            s = open(m);
            ASSERT_NE(s, nullptr);
            host().faults().fail_alloc_at = host().allocations() + n;
            EXPECT_EQ(api()->stream_reset(s, &err), -1);
            EXPECT_EQ(err, 10);
            host().faults().fail_alloc_at = 0;
            Decoded r = decode(s, fx(kPlainIn[m]));
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.err, 10);
            close(s);
        }
    }
}

}  // namespace
