/*
 * Runs the ACE decoder on streams made by the test-side encoder and compares the bytes and the
 * status it gives. Input is turned into packed words, then fed through a pump loop that varies how
 * much input and output each call gets, so decoding has to stop and resume at awkward points. A
 * decoder is created, given its dictionary size, pumped and freed, in that order. The valid
 * streams must give back the expected bytes whatever the slicing, while cut or malformed ones must
 * end in an error status instead of asking for input for ever.
 */
#include "codecs/ace/ace_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "archives/ace/ace_builder.h"
#include "support/direct_host.h"

namespace {

using acetest::Bytes;
using acetest::Segment;
using acetest::Token;

class AceDecoder : public ulmtest::DirectTest {
protected:
    // Decodes `size` bytes of one member, offering `slice` words per call
    // (0: all at once) and `room` bytes of output per call. *rc receives the
    // first status other than NeedsOutput and NeedsInput (Ok when none came).
    Bytes decode(ace_decoder_t& d, const Bytes& packed, uint64_t size, uint32_t slice = 0, uint32_t room = 4096,
                 PumpStatus* rc = nullptr) {
        // The decoder counts its input in 32-bit words, so a stream of 5 bytes is padded with
        // zeros to 8 and offered as 2 words.
        Bytes in = packed;
        while (in.size() % 4) in.push_back(0);
        const uint32_t words = uint32_t(in.size() / 4);
        uint32_t at = 0;
        Bytes out;
        std::vector<uint8_t> buf(room);
        PumpStatus result = PumpStatus::Ok;
        int calls = 0;
        // The cap ends the loop if the decoder stops making progress. It leaves room for the
        // hardest slicing here, 208,000 bytes at one byte a call. A run that hits the cap still
        // reports Ok, so callers that expect success must compare the bytes too.
        while (out.size() < size && ++calls < 1000000) {
            uint32_t n = slice ? std::min(slice, words - at) : words - at;
            d.in = in.data() + 4 * at;
            d.in_words = n;
            d.out = buf.data();
            // Room is cut to what the member still lacks, so the result can't grow past `size`
            // even if the stream codes more.
            d.out_room = uint32_t(std::min<uint64_t>(room, size - out.size()));
            // Set only when this slice reaches the end of the input; an empty stream has it set on
            // the first call, since 0 + 0 == 0.
            int last = at + n == words;
            result = ace_decode_block(&d, last, &ctx_);
            at += d.in_used;
            // Output is kept before the status is looked at, so bytes made by the call that fails
            // are still returned.
            out.insert(out.end(), buf.begin(), buf.begin() + d.out_made);
            if (result != PumpStatus::NeedsOutput && result != PumpStatus::NeedsInput) break;
            // Both pause statuses are normal, so they are cleared; otherwise a member that
            // finishes on NeedsOutput would be reported with that status.
            result = PumpStatus::Ok;
        }
        if (rc) *rc = result;
        return out;
    }

    Bytes decode_new(const Bytes& packed, uint64_t size, uint32_t slice = 0, uint32_t room = 4096,
                     PumpStatus* rc = nullptr, uint32_t p = 10) {
        ace_decoder_t d;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function
        // that returns a value.
        EXPECT_EQ(ace_decoder_create(&d, &ctx_), PumpStatus::Ok);
        EXPECT_EQ(ace_set_dict_size(&d, p), PumpStatus::Ok);
        Bytes out = decode(d, packed, size, slice, room, rc);
        ace_decoder_free(&d, &ctx_);
        return out;
    }
};

// Words give the encoder repeats to find, and the stray random byte after about one word in 17
// breaks them up. The fixed seed makes each run use the same data, and the final resize may cut
// the last word.
Bytes text_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta ", "eta, ", "theta. "};
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 8];
        b.insert(b.end(), w, w + std::strlen(w));
        if (rng() % 17 == 0) b.push_back(uint8_t(rng()));
    }
    b.resize(n);
    return b;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

TEST_F(AceDecoder, TablesFromWidths) {
    // One used symbol: a one-bit code in every entry.
    std::vector<uint16_t> w(ACE_MAIN_SYMBOLS, 0), t(2048);
    w[65] = 7;
    ASSERT_EQ(ace_make_table(t.data(), 11, w.data(), uint32_t(w.size())), PumpStatus::Ok);
    EXPECT_EQ(w[65], 1);
    for (uint16_t e : t) ASSERT_EQ(e, 65);
    // Too many codes for the table, and a width wider than it.
    std::vector<uint16_t> over(8, 2), tt(8);
    // Eight codes of width 2 in a 3-bit table would each take 2 entries, 16 where only 8 exist.
    EXPECT_EQ(ace_make_table(tt.data(), 3, over.data(), 8), PumpStatus::BadTable);
    std::vector<uint16_t> wide = {4, 1};
    EXPECT_EQ(ace_make_table(tt.data(), 3, wide.data(), 2), PumpStatus::BadTable);
    // Shortest codes take the first entries.
    std::vector<uint16_t> mixed = {2, 1, 3, 3};
    // Symbol 1 (width 1) takes entries 0 to 3, symbol 0 (width 2) takes 4 and 5, and symbols 2 and
    // 3 (width 3) take one each, which fills all 8.
    ASSERT_EQ(ace_make_table(tt.data(), 3, mixed.data(), 4), PumpStatus::Ok);
    EXPECT_EQ(tt[0], 1);
    EXPECT_EQ(tt[3], 1);
    EXPECT_EQ(tt[4], 0);
    EXPECT_EQ(tt[5], 0);
}

TEST_F(AceDecoder, RoundTripsWhateverTheSlicing) {
    Bytes data = text_like(200000, 1);
    Bytes r = random_bytes(3000, 2);
    data.insert(data.end(), r.begin(), r.end());
    data.insert(data.end(), 5000, 'a');  // long runs at distance 0
    auto ms = acetest::encode_plain(data, {}, {.block_symbols = 5000});
    struct {
        uint32_t slice, room;
    } cases[] = {{0, 65536}, {1, 4096}, {3, 1}, {97, 333}, {0, 1}};
    for (auto c : cases) {
        PumpStatus rc = PumpStatus::Ok;
        Bytes out = decode_new(ms.packed, data.size(), c.slice, c.room, &rc);
        EXPECT_EQ(rc, PumpStatus::Ok) << c.slice << "/" << c.room;
        EXPECT_TRUE(out == data) << c.slice << "/" << c.room;
    }
}

TEST_F(AceDecoder, EverySymbolKind) {
    // Explicit tokens: every distance class, every recent distance, a mode
    // switch to plain. Copies from before the first byte read the zeroed
    // dictionary.
    std::vector<Token> t;
    Bytes data = random_bytes(4096, 7);
    Bytes expect;
    for (size_t i = 0; i < data.size(); ++i) t.push_back({Token::Literal, data[i]});
    expect = data;
    // Models a copy byte by byte, so one longer than its distance repeats bytes it has just
    // appended. Distances are stored one short: d = 0 repeats the previous byte.
    auto copy = [&](uint32_t d, uint32_t len) {
        for (uint32_t k = 0; k < len; ++k) {
            int64_t from = int64_t(expect.size()) - d - 1;
            expect.push_back(from >= 0 ? expect[size_t(from)] : 0);
        }
    };
    for (uint32_t n = 0; n <= 21; ++n) {
        // Gives 0, 2, 5, 9 and so on up to 2,097,153. From n = 13 (d = 8,193) the copies start
        // before the first byte, so zeros are expected.
        uint32_t d = n == 0 ? 0 : (1u << n) + (n > 1 ? 1 : 0);
        uint32_t len = 4 + n;
        t.push_back({Token::Match, d, len});
        copy(d, len);
    }
    // Ring now holds (oldest..newest) the last four distances.
    uint32_t ring[4] = {(1u << 18) + 1, (1u << 19) + 1, (1u << 20) + 1, (1u << 21) + 1};
    uint32_t order[4] = {ring[3], ring[2], ring[1], ring[0]};  // by age
    // The index names an age, not a fixed slot, so the model reorders after each use: k = 3 brings
    // (1 << 18) + 1 to the front, and k = 2 then picks (1 << 20) + 1.
    for (uint32_t k : {3u, 2u, 1u, 0u}) {
        uint32_t d = order[k];
        t.push_back({Token::Recent, k, 10});
        copy(d, 10);
        // Moved to the front, the ones between age by one.
        for (uint32_t a = k; a > 0; --a) order[a] = order[a - 1];
        order[0] = d;
    }
    t.push_back({Token::Match, 0, 256});
    copy(0, 256);
    t.push_back({Token::Mode, 0});
    t.push_back({Token::Literal, 'z'});
    expect.push_back('z');
    Bytes packed = acetest::encode_tokens(t, {.block_symbols = 700});
    PumpStatus rc = PumpStatus::Ok;
    // The farthest copy reaches back over 2 MiB, hence dictionary parameter 12 instead of the
    // default 10.
    Bytes out = decode_new(packed, expect.size(), 0, 65536, &rc, 12);
    EXPECT_EQ(rc, PumpStatus::Ok);
    EXPECT_TRUE(out == expect);
}

TEST_F(AceDecoder, BlockModes) {
    Bytes code;
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        code.push_back(uint8_t(rng() % 4 == 0 ? 0xE8 : rng() % 7 == 0 ? 0xE9 : rng()));
    }
    Bytes table;
    // Rows of four bytes whose columns step by 1, 3, -1 and 0, matching the 4 given to the mode 1
    // segments below.
    for (int i = 0; i < 4000; ++i) {
        table.push_back(uint8_t(i));
        table.push_back(uint8_t(i * 3));
        table.push_back(uint8_t(200 - i));
        table.push_back(7);
    }
    std::vector<Segment> segs = {
        {0, 0, text_like(500, 3)}, {2, 0, code}, {2, 1, code}, {1, 4, table},
        {1, 4, Bytes(table.begin(), table.begin() + 400)}, {0, 0, text_like(300, 4)},
    };
    // The expected output is the plain segments joined, so the decoder must undo each mode and
    // switch exactly at the segment borders.
    Bytes expect;
    for (auto& s : segs) expect.insert(expect.end(), s.data.begin(), s.data.end());
    auto ms = acetest::encode_segments(segs);
    for (uint32_t slice : {0u, 1u}) {
        PumpStatus rc = PumpStatus::Ok;
        Bytes out = decode_new(ms.packed, expect.size(), slice, 1000, &rc);
        EXPECT_EQ(rc, PumpStatus::Ok);
        EXPECT_TRUE(out == expect) << slice;
    }
}

TEST_F(AceDecoder, HostileStreams) {
    Bytes data = text_like(5000, 9);
    auto ms = acetest::encode_plain(data);
    // Cut short: fails, never decodes zeros for ever.
    for (size_t keep : {size_t(0), size_t(4), ms.packed.size() / 2}) {
        PumpStatus rc = PumpStatus::Ok;
        Bytes cut(ms.packed.begin(), ms.packed.begin() + keep);
        decode_new(cut, data.size(), 0, 4096, &rc);
        EXPECT_TRUE(rc == PumpStatus::BadData || rc == PumpStatus::End || rc == PumpStatus::BadTable)
            << keep << " " << int(rc);
    }
    // Dictionary parameters above 12 ask for more than 4 MiB.
    PumpStatus rc = PumpStatus::Ok;
    // The setter accepts 13, as decode_new expects Ok from it, and the refusal comes from
    // decoding; 23 below is refused by the setter itself.
    decode_new(ms.packed, data.size(), 0, 4096, &rc, 13);
    EXPECT_EQ(rc, PumpStatus::BadData);
    ace_decoder_t d;
    ASSERT_EQ(ace_decoder_create(&d, &ctx_), PumpStatus::Ok);
    EXPECT_EQ(ace_set_dict_size(&d, 23), PumpStatus::BadData);
    ace_decoder_free(&d, &ctx_);
    // Unknown block mode; DELTA with distance 0; a DELTA block that does not fit.
    for (uint32_t mode : {3u, 1u, 9u}) {
        // The last field packs the DELTA distance above a 17-bit length: 10 is distance 0 with
        // length 10, and the later 1u << 17 | 0x1FFFF is distance 1 with length 131,071.
        std::vector<Token> t = {{Token::Literal, 'a'}, {Token::Mode, mode, 0, mode == 1 ? 10u : 0u}};
        for (int i = 0; i < 20; ++i) t.push_back({Token::Literal, 'b'});
        Bytes packed = acetest::encode_tokens(t);
        // 21 bytes are the 'a' and the twenty 'b's, so the decoder can't finish without meeting
        // the mode token.
        decode_new(packed, 21, 0, 4096, &rc);
        EXPECT_EQ(rc, mode == 1 ? PumpStatus::BadData : PumpStatus::Unsupported) << mode;
    }
    std::vector<Token> t = {{Token::Mode, 1, 0, 1u << 17 | 0x1FFFF}};
    decode_new(acetest::encode_tokens(t), 10, 0, 4096, &rc);
    EXPECT_EQ(rc, PumpStatus::BadData);
    // Random words: any result, no crash, bounded work.
    for (uint32_t seed = 0; seed < 40; ++seed) {
        decode_new(random_bytes(64 + seed * 13, seed), 100000, seed % 3, 777, &rc);
    }
}

}  // namespace
