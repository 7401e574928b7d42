// The NSIS decoders on their own: the bzip2 form (made here from libbz2's
// standard streams), the deflate forms of the shared inflater, and the step
// interface over all methods.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/inflate/inflate.h"
#include "codecs/nsis/nsis_bzip2.h"
#include "codecs/nsis/nsis_codec.h"
#include "codecs/nsis/nsis_inflate.h"
#include "support/deflate_raw.h"
#include "support/direct_host.h"
#include "support/shell.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes sample(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v;
    while (v.size() < n) {
        switch (rng() % 3) {
            case 0: {
                std::string w = "line " + std::to_string(rng() % 1000) + " of text\n";
                v.insert(v.end(), w.begin(), w.end());
                break;
            }
            case 1:
                for (int i = rng() % 40; i > 0; --i) v.push_back(static_cast<uint8_t>(rng()));
                break;
            default:
                v.insert(v.end(), 5 + rng() % 300, static_cast<uint8_t>('a' + rng() % 3));  // byte runs
        }
    }
    v.resize(n);
    return v;
}

struct BitWriter {
    Bytes out;
    uint32_t acc = 0, n = 0;
    void put(uint32_t v, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = n = 0;
            }
        }
    }
    Bytes done() {
        if (n) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
        return out;
    }
};

uint32_t bit_at(const Bytes& b, uint64_t i) { return (b[i >> 3] >> (7 - (i & 7))) & 1; }
uint64_t bits_at(const Bytes& b, uint64_t i, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < n; ++k) v = (v << 1) | bit_at(b, i + k);
    return v;
}

// A standard bzip2 stream rewritten in the installer's form: no "BZh"
// header; each block's 48-bit magic, checksum and randomised bit become the
// byte 0x31; the end magic and stream checksum become the byte 0x17.
Bytes to_nsis_bzip2(const Bytes& data, int block100k) {
    Bytes std_stream(data.size() + data.size() / 100 + 700);
    unsigned int len = static_cast<unsigned int>(std_stream.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(std_stream.data()), &len,
                                       reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                                       static_cast<unsigned int>(data.size()), block100k, 0, 0),
              BZ_OK);
    std_stream.resize(len);
    const uint64_t total = uint64_t{len} * 8;
    // Block starts: the 48-bit magic at any bit position (test data is chosen
    // so it does not occur by chance); the end magic likewise.
    std::vector<uint64_t> blocks;
    uint64_t end = 0;
    for (uint64_t i = 32; i + 48 <= total; ++i) {
        uint64_t v = bits_at(std_stream, i, 48);
        if (v == 0x314159265359ull) blocks.push_back(i);
        if (v == 0x177245385090ull) end = i;
    }
    EXPECT_FALSE(blocks.empty());
    BitWriter w;
    for (size_t k = 0; k < blocks.size(); ++k) {
        w.put(0x31, 8);
        uint64_t from = blocks[k] + 48 + 32 + 1, to = k + 1 < blocks.size() ? blocks[k + 1] : end;
        for (uint64_t i = from; i < to; ++i) w.put(bit_at(std_stream, i), 1);
    }
    w.put(0x17, 8);
    return w.done();
}

// Feeds the decoder in input pieces of `in_step` bytes with `out_step` bytes
// of room; the output and the final status.
PumpStatus bz_decode(nsis_bzip2_state_t* s, const Bytes& in, size_t in_step, size_t out_step, Bytes* out) {
    nsis_bzip2_reset(s);
    out->clear();
    size_t at = 0;
    uint8_t buf[4096];
    for (int guard = 0; guard < 50000000; ++guard) {
        PumpSpan span{in.data() + at, std::min(in_step, in.size() - at), buf, std::min(out_step, sizeof buf), 0, 0};
        const PumpStatus st = nsis_bzip2_decode(s, &span);
        const size_t used = span.used, produced = span.made;
        at += used;
        out->insert(out->end(), buf, buf + produced);
        if (st == PumpStatus::End || pump_failed(st)) return st;
        if (!used && !produced && at == in.size()) return st;
    }
    return PumpStatus::Stalled;
}

TEST(NsisBzip2, DecodesTheInstallerFormWhateverTheSplit) {
    ulmtest::DirectHost dh;
    nsis_bzip2_state_t* s = nsis_bzip2_create(dh.ctx());
    ASSERT_NE(s, nullptr);
    const Bytes data = sample(250000, 3);
    const Bytes packed = to_nsis_bzip2(data, 1);  // three blocks of up to 100 kB
    Bytes out;
    EXPECT_EQ(bz_decode(s, packed, packed.size(), 4096, &out), PumpStatus::End);
    EXPECT_EQ(out, data);
    EXPECT_EQ(bz_decode(s, packed, 997, 1, &out), PumpStatus::End);
    EXPECT_EQ(out, data);

    const Bytes small = sample(3000, 4);
    const Bytes small_packed = to_nsis_bzip2(small, 9);
    for (size_t step = 1; step <= small_packed.size(); step += step < 16 ? 1 : 37) {
        EXPECT_EQ(bz_decode(s, small_packed, step, 1 + step % 7, &out), PumpStatus::End) << step;
        EXPECT_EQ(out, small) << step;
    }
    nsis_bzip2_free(s, dh.ctx());
    EXPECT_EQ(dh.live(), 0u);
}

TEST(NsisBzip2, EdgeStreams) {
    ulmtest::DirectHost dh;
    nsis_bzip2_state_t* s = nsis_bzip2_create(dh.ctx());
    ASSERT_NE(s, nullptr);
    Bytes out;
    EXPECT_EQ(bz_decode(s, {0x17}, 1, 10, &out), PumpStatus::End);  // an empty stream
    EXPECT_TRUE(out.empty());
    uint8_t b[4];
    PumpSpan span{b, 0, b, 4, 0, 0};
    EXPECT_EQ(nsis_bzip2_decode(s, &span), PumpStatus::End);  // after the end: nothing more
    EXPECT_EQ(bz_decode(s, {'B', 'Z', 'h', '9'}, 4, 10, &out), PumpStatus::BadData);
    // A truncated block waits for more input and never invents output.
    const Bytes data = sample(5000, 5);
    Bytes packed = to_nsis_bzip2(data, 9);
    packed.resize(packed.size() / 2);
    EXPECT_EQ(bz_decode(s, packed, packed.size(), 4096, &out), PumpStatus::NeedsInput);
    EXPECT_TRUE(out.empty());
    // A damaged block fails rather than reading outside its tables.
    std::mt19937 rng(9);
    Bytes good = to_nsis_bzip2(data, 9);
    for (int k = 0; k < 200; ++k) {
        Bytes bad = good;
        bad[1 + rng() % (bad.size() - 2)] ^= static_cast<uint8_t>(1 + rng() % 255);
        const PumpStatus st = bz_decode(s, bad, bad.size(), 4096, &out);
        EXPECT_TRUE(st == PumpStatus::BadData || st == PumpStatus::End || st == PumpStatus::NeedsInput);
    }
    nsis_bzip2_free(s, dh.ctx());
}

// A block made by hand: the bytes 'a' and 'b' in use, two groups whose four
// symbols (RUNA, RUNB, front index 1, end of block) all have 2-bit codes
// 00, 01, 10, 11, and the given symbols.
Bytes ab_block(uint32_t origin, const std::vector<uint32_t>& symbols) {
    BitWriter w;
    w.put(0x31, 8);
    w.put(origin, 24);
    w.put(0x0200, 16);  // the group of 0x60..0x6F
    w.put(0x6000, 16);  // 'a' and 'b'
    w.put(2, 3);        // two groups
    w.put(1, 15);       // one selector: group 0
    w.put(0, 1);
    for (int g = 0; g < 2; ++g) {
        w.put(2, 5);
        w.put(0, 4);
    }
    for (uint32_t s : symbols) w.put(s, 2);
    w.put(0x17, 8);
    return w.done();
}

TEST(NsisBzip2, BlockLinksAreFollowedFromTheOrigin) {
    ulmtest::DirectHost dh;
    nsis_bzip2_state_t* s = nsis_bzip2_create(dh.ctx());
    ASSERT_NE(s, nullptr);
    Bytes out;
    // "ab" transformed: the last column "ba" (index 1, index 1), origin 0;
    // its links are one cycle, walked from both ends.
    EXPECT_EQ(bz_decode(s, ab_block(0, {2, 2, 3}), 100, 100, &out), PumpStatus::End);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
    // The last column "aba" (RUNA, index 1, index 1) cannot come from any
    // text: its links are two cycles. From origin 1 the links run 2, 1, 2:
    // "aba", what a walk that only goes forward gives.
    EXPECT_EQ(bz_decode(s, ab_block(1, {0, 2, 2, 3}), 100, 100, &out), PumpStatus::End);
    EXPECT_EQ(std::string(out.begin(), out.end()), "aba");
    EXPECT_EQ(bz_decode(s, ab_block(1, {0, 2, 2, 3}), 1, 1, &out), PumpStatus::End);
    EXPECT_EQ(std::string(out.begin(), out.end()), "aba");
    nsis_bzip2_free(s, dh.ctx());
    EXPECT_EQ(dh.live(), 0u);
}

// Decodes through the step interface; the output and the last step status.
PumpStatus codec_decode(nsis_codec_t* c, const Bytes& in, size_t in_step, size_t room, Bytes* out) {
    out->clear();
    size_t at = 0;
    std::vector<uint8_t> buf(room);
    for (int guard = 0; guard < 10000000; ++guard) {
        PumpSpan span{in.data() + at, std::min(in_step, in.size() - at), buf.data(), room, 0, 0};
        const PumpStatus st = nsis_codec_step(c, &span);
        const size_t used = span.used, produced = span.made;
        at += used;
        out->insert(out->end(), buf.begin(), buf.begin() + produced);
        if (st == PumpStatus::End || pump_failed(st)) return st;
        if (!used && !produced && at == in.size()) return st;
    }
    return PumpStatus::Stalled;
}

TEST(NsisDeflate, StoredBlockForms) {
    ulmtest::DirectHost dh;
    nsis_codec_t* c = nsis_codec_create(dh.ctx());
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* what;
        uint32_t method;
        NsisStoredForm form;
        Bytes in;
        std::string want;
        PumpStatus end;
    };
    const Case cases[] = {
        {"2-byte header", NSIS_METHOD_DEFLATE, NsisStoredForm::Short, {1, 3, 0, 'a', 'b', 'c'}, "abc", PumpStatus::End},
        {"standard header", NSIS_METHOD_DEFLATE_STD, NsisStoredForm::Short, {1, 3, 0, 0xFC, 0xFF, 'a', 'b', 'c'},
         "abc", PumpStatus::End},
        {"NLEN never compared", NSIS_METHOD_DEFLATE_STD, NsisStoredForm::Short, {1, 3, 0, 0, 0, 'a', 'b', 'c'},
         "abc", PumpStatus::End},
        {"no stub: complement read as standard", NSIS_METHOD_DEFLATE, NsisStoredForm::Either,
         {1, 3, 0, 0xFC, 0xFF, 'a', 'b', 'c'}, "abc", PumpStatus::End},
        {"no stub: 2-byte form otherwise", NSIS_METHOD_DEFLATE, NsisStoredForm::Either, {1, 3, 0, 'a', 'b', 'c'},
         "abc", PumpStatus::End},
        {"LEN 0 then a block", NSIS_METHOD_DEFLATE, NsisStoredForm::Short, {0, 0, 0, 1, 1, 0, 'z'}, "z",
         PumpStatus::End},
        {"block type 3", NSIS_METHOD_DEFLATE, NsisStoredForm::Short, {0x07, 0, 0}, "", PumpStatus::Unsupported},
        {"HLIT 30", NSIS_METHOD_DEFLATE, NsisStoredForm::Short, {0xF5, 0, 0, 0}, "", PumpStatus::BadData},
        {"HDIST 30", NSIS_METHOD_DEFLATE_STD, NsisStoredForm::Short, {0x05, 0x1E, 0, 0}, "", PumpStatus::BadData},
    };
    for (const Case& k : cases) {
        for (size_t room : {size_t{1}, size_t{64}}) {
            ASSERT_EQ(nsis_codec_reset(c, k.method, k.form, nullptr), PumpStatus::Ok);
            Bytes out;
            EXPECT_EQ(codec_decode(c, k.in, k.in.size(), room, &out), k.end) << k.what;
            EXPECT_EQ(std::string(out.begin(), out.end()), k.want) << k.what << " room " << room;
        }
    }
    nsis_codec_free(c);
    EXPECT_EQ(dh.live(), 0u);
}

TEST(NsisDeflate, ZlibStreamsAtEverySplitAndZeroHistory) {
    ulmtest::DirectHost dh;
    nsis_codec_t* c = nsis_codec_create(dh.ctx());
    ASSERT_NE(c, nullptr);
    const Bytes data = sample(6000, 8);
    const Bytes packed = ulmtest::deflate_raw(data);
    for (size_t step = 1; step < packed.size(); step += step < 20 ? 1 : 97) {
        ASSERT_EQ(nsis_codec_reset(c, NSIS_METHOD_DEFLATE, NsisStoredForm::Either, nullptr), PumpStatus::Ok);
        Bytes out;
        EXPECT_EQ(codec_decode(c, packed, step, 1 + step % 5, &out), PumpStatus::End) << step;
        EXPECT_EQ(out, data) << step;
    }

    // A stream made against 32 KiB of zeros may reach back into them.
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const Bytes zeros(32768, 0);
    ASSERT_EQ(deflateSetDictionary(&z, zeros.data(), static_cast<uInt>(zeros.size())), Z_OK);
    Bytes plain(300, 0);
    plain.insert(plain.end(), {'x', 'y'});
    Bytes out(1000);
    z.next_in = plain.data();
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_EQ(nsis_codec_reset(c, NSIS_METHOD_DEFLATE_STD, NsisStoredForm::Short, nullptr), PumpStatus::Ok);
    Bytes got;
    EXPECT_EQ(codec_decode(c, out, out.size(), 4096, &got), PumpStatus::End);
    EXPECT_EQ(got, plain);
    // The standard inflater refuses the same reach.
    inflate_t* s = inflate_create(dh.ctx());
    inflate_reset(s, InflateVariant::Deflate);
    size_t used = 0;
    EXPECT_EQ(inflate_decode(s, out.data(), out.size(), &used), PumpStatus::BadData);
    inflate_free(s, dh.ctx());

    EXPECT_EQ(nsis_codec_reset(c, NSIS_METHOD_STORED, NsisStoredForm::Short, nullptr), PumpStatus::Unsupported);
    uint8_t b[4] = {};
    PumpSpan span{b, 4, b, 4, 0, 0};
    EXPECT_EQ(nsis_codec_step(c, &span), PumpStatus::Misuse);
    nsis_codec_free(c);
    EXPECT_EQ(dh.live(), 0u);
}

TEST(NsisLzma, DictionarySizesAndSplits) {
    ulmtest::DirectHost dh;
    nsis_codec_t* c = nsis_codec_create(dh.ctx());
    ASSERT_NE(c, nullptr);
    // Properties lc=3 lp=0 pb=2 over a stream with an end marker, made by
    // python's lzma module ("alone" format: props, u64 size, data).
    std::string cmd =
        "python3 -c \"import lzma,sys; sys.stdout.buffer.write(lzma.compress(bytes(range(256))*40 + b'end', "
        "format=lzma.FORMAT_ALONE, filters=[{'id': lzma.FILTER_LZMA1, 'dict_size': 65536}]))\"";
    Bytes alone = ulmtest::tool_output(cmd);
    if (alone.size() < 13) GTEST_SKIP() << "python3 with lzma is needed to make the stream";
    Bytes want;
    for (int i = 0; i < 40; ++i)
        for (int b = 0; b < 256; ++b) want.push_back(static_cast<uint8_t>(b));
    want.insert(want.end(), {'e', 'n', 'd'});
    const Bytes data(alone.begin() + 13, alone.end());
    for (uint32_t dict : {0u, 65536u, 0x40000000u}) {  // 0: 4 MiB; 1 GiB: decoded with 512 MiB
        uint8_t props[5] = {alone[0], static_cast<uint8_t>(dict), static_cast<uint8_t>(dict >> 8),
                            static_cast<uint8_t>(dict >> 16), static_cast<uint8_t>(dict >> 24)};
        ASSERT_EQ(nsis_codec_reset(c, NSIS_METHOD_LZMA, NsisStoredForm::Short, props), PumpStatus::Ok) << dict;
        Bytes out;
        EXPECT_EQ(codec_decode(c, data, dict == 65536 ? 1 : data.size(), 7, &out), PumpStatus::End) << dict;
        EXPECT_EQ(out, want) << dict;
    }
    uint8_t bad[5] = {250, 0, 0, 1, 0};
    EXPECT_EQ(nsis_codec_reset(c, NSIS_METHOD_LZMA, NsisStoredForm::Short, bad), PumpStatus::Unsupported);
    nsis_codec_free(c);
    EXPECT_EQ(dh.live(), 0u);
}

// The LZMA holder on its own: a new stream with the same sizes allocates
// nothing; a dictionary that cannot be had leaves the holder for freeing.
TEST(NsisLzma, HolderReusesItsMemoryAndSurvivesAFailedDictionary) {
    ulmtest::DirectHost dh;
    const uint8_t small[5] = {0x5D, 0, 0, 1, 0};  // lc=3 lp=0 pb=2, 64 KiB
    const uint8_t zero[5] = {0x5D, 0, 0, 0, 0};   // dictionary size 0: 4 MiB
    nsis_lzma_holder_t* l = nullptr;
    EXPECT_EQ(nsis_lzma_create(nullptr, small, dh.ctx()), PumpStatus::Misuse);
    ASSERT_EQ(nsis_lzma_create(&l, small, dh.ctx()), PumpStatus::Ok);
    const uint64_t before = dh.host().allocations();
    EXPECT_EQ(nsis_lzma_reset(l, small), PumpStatus::Ok);
    EXPECT_EQ(dh.host().allocations(), before) << "same properties, same memory";
    EXPECT_EQ(nsis_lzma_reset(l, zero), PumpStatus::Ok);
    const uint8_t bad[5] = {250, 0, 0, 1, 0};
    EXPECT_EQ(nsis_lzma_reset(l, bad), PumpStatus::Unsupported);
    EXPECT_EQ(nsis_lzma_reset(nullptr, small), PumpStatus::Misuse);
    // The 64 KiB dictionary replaces the 4 MiB one: its allocation fails.
    dh.host().faults().fail_alloc_at = dh.host().allocations() + 1;
    EXPECT_EQ(nsis_lzma_reset(l, small), PumpStatus::NoMemory);
    dh.host().faults().fail_alloc_at = 0;
    EXPECT_EQ(nsis_lzma_reset(l, small), PumpStatus::Ok) << "a later reset gets its dictionary";
    nsis_lzma_free(l);
    nsis_lzma_free(nullptr);  // harmless on null
    EXPECT_EQ(dh.live(), 0u);
}

// The deflate state's own answers: the end repeats, a data error is told
// once and every later call fails; type 3 fails at once.
TEST(NsisDeflate, StateAnswersAfterTheEndAndAfterAnError) {
    ulmtest::DirectHost dh;
    nsis_inflate_state_t* s = nullptr;
    EXPECT_EQ(nsis_inflate_create(nullptr, dh.ctx()), PumpStatus::Misuse);
    ASSERT_EQ(nsis_inflate_create(&s, dh.ctx()), PumpStatus::Ok);
    struct Case {
        const char* name;
        InflateVariant variant;
        Bytes in;
        std::string out;
        PumpStatus first, again;
    } cases[] = {
        {"stored, 2-byte header", InflateVariant::NsisLen16, {1, 3, 0, 'a', 'b', 'c'}, "abc", PumpStatus::End,
         PumpStatus::End},
        {"stored, standard header", InflateVariant::NsisLenNlen, {1, 3, 0, 0xFC, 0xFF, 'a', 'b', 'c'}, "abc",
         PumpStatus::End, PumpStatus::End},
        {"HLIT 30", InflateVariant::NsisLen16, {0xF5, 0, 0, 0}, "", PumpStatus::BadData, PumpStatus::Misuse},
        {"block type 3", InflateVariant::NsisLen16, {0x07, 0, 0}, "", PumpStatus::Unsupported, PumpStatus::Misuse},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(nsis_inflate_reset(s, k.variant), PumpStatus::Ok);
        uint8_t buf[16] = {};
        s->next_in = k.in.data();
        s->avail_in = static_cast<uint32_t>(k.in.size());
        s->next_out = buf;
        s->avail_out = sizeof buf;
        EXPECT_EQ(nsis_inflate(s), k.first);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), s->next_out - buf), k.out);
        uint8_t* at = s->next_out;
        EXPECT_EQ(nsis_inflate(s), k.again);
        EXPECT_EQ(s->next_out, at) << "nothing more is produced";
    }
    EXPECT_EQ(nsis_inflate_reset(nullptr, InflateVariant::NsisLen16), PumpStatus::Misuse);
    nsis_inflate_free(&s, dh.ctx());
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(dh.live(), 0u);
}

}  // namespace
