/*
 * Drives the record decoder through a feeding loop and compares what comes out with known bytes.
 * Streams are either laid out field by field, where the bits themselves matter, or produced by the
 * encoders from generated data for round trips. One helper runs create, repeated decompress calls
 * and free for a whole stream, with the input piece size and output room as parameters, so that
 * stopping and resuming inside a header, a word or a match gets exercised. The last two tests call
 * the bit reader and the tree builder directly instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/au3/au3_decomp.h"
#include "codecs/au3/au3_encoder.h"
#include "support/direct_host.h"

namespace ulmtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Final status plus all output gathered up to then; the bytes are kept even when the stream stops
// short.
struct Decoded {
    PumpStatus status = PumpStatus::Ok;
    Bytes out;
};

// Feeds the stream in pieces of `piece` bytes with `space` bytes of output per
// call, as an extractor would; stops at the end, an error, or when input is
// used up.
Decoded decode(const Bytes& stream, size_t piece = SIZE_MAX, size_t space = 8192) {
    DirectHost host;
    au3_decomp_t d;
    Decoded r;
    EXPECT_EQ(au3_decomp_create(&d, 5, host.ctx()), PumpStatus::Ok);
    Bytes buf(space);
    size_t fed = 0;
    d.in = stream.data();
    // The bound ends the loop even if the decoder keeps returning without making progress.
    for (int guard = 0; guard < 50000000; ++guard) {
        // New input goes in only on the first pass or when the decoder asked for it. After
        // NeedsOutput with in_left at 0 there may still be output pending, so the loop calls again
        // with fresh room and no new input.
        if (d.in_left == 0 && (guard == 0 || r.status == PumpStatus::NeedsInput)) {
            // A stream cut short therefore ends as NeedsInput rather than as an error.
            if (fed == stream.size()) {
                r.status = PumpStatus::NeedsInput;
                break;
            }
            size_t n = std::min(piece, stream.size() - fed);
            d.in = stream.data() + fed;
            d.in_left = n;
            fed += n;
        }
        d.out = buf.data();
        d.out_left = space;
        r.status = au3_decompress(&d);
        // The decoder counts out_left down, so with 7 bytes of room and 2 left over, 5 bytes are
        // appended.
        r.out.insert(r.out.end(), buf.data(), buf.data() + (space - d.out_left));
        if (r.status != PumpStatus::NeedsOutput && r.status != PumpStatus::NeedsInput) break;
        // Input is refilled only once in_left is 0, so a decoder that asks for more while still
        // holding bytes would otherwise spin until the guard runs out.
        if (r.status == PumpStatus::NeedsInput && d.in_left != 0) {
            ADD_FAILURE() << "needs input while holding " << d.in_left << " bytes";
            break;
        }
    }
    au3_decomp_free(&d, host.ctx());
    return r;
}

// `size` is the decoded length announced in the header, not the length of `body`, so the two can
// be made to disagree. The body is not padded here; callers pass whole 16-bit words.
Bytes with_header(const char* sig, uint32_t size, const Bytes& body) {
    Bytes b = au3::stream_header(sig, size);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Text with repeats near and far, and bytes of every value.
Bytes sample(size_t n, uint32_t seed) {
    Bytes b;
    uint32_t x = seed;
    const std::string words[] = {"Func ", "EndFunc", "Local $x = ", "MsgBox(0, \"t\", ", "\r\n", "If ", "Then"};
    while (b.size() < n) {
        x = x * 1103515245 + 12345;
        switch ((x >> 16) % 5) {
            case 0: b.push_back(uint8_t(x >> 8)); break;
            case 1:
            case 2: {
                const std::string& w = words[(x >> 20) % 7];
                b.insert(b.end(), w.begin(), w.end());
                break;
            }
            case 3:
                if (b.size() > 70000) {  // a far repeat
                    // The source starts 59001 to 60000 bytes back: out of reach of the 15-bit LZSS
                    // distances (32767) but within the 65535 that JB01 can code. `from` stays
                    // fixed while b grows; in shorter buffers this case adds nothing and the loop
                    // draws again.
                    size_t from = b.size() - 60000 + (x >> 22) % 1000;
                    for (int k = 0; k < 300; ++k) b.push_back(b[from + k]);
                }
                break;
            default: b.insert(b.end(), 20 + (x >> 25) % 40, uint8_t('a' + (x >> 12) % 26)); break;
        }
    }
    // The last piece may run past n, so the excess is cut off.
    b.resize(n);
    return b;
}

TEST(Au3Decoder, SmallStreamsFromTheirBits) {
    struct Case {
        const char* name;
        const char* sig;
        uint32_t size;
        Bytes body;
        Bytes want;
    };
    // EA06: 1, then 0x41; EA05 needs a 0 bit for the same literal.
    const Case cases[] = {
        {"EA06 literal", "EA06", 1, {0xA0, 0x80}, {0x41}},
        {"EA05 literal", "EA05", 1, {0x20, 0x80}, {0x41}},
        {"EA04 reads as EA05", "EA04", 1, {0x20, 0x80}, {0x41}},
        {"empty stream", "EA06", 0, {}, {}},
    };
    // 0xA0 0x80 is 1 01000001 0000000 in bits: the flag, the literal 0x41, then fill up to a whole
    // 16-bit word. 0x20 0x80 differs only in the flag bit.
    for (const Case& c : cases) {
        Decoded r = decode(with_header(c.sig, c.size, c.body));
        EXPECT_EQ(r.status, PumpStatus::End) << c.name;
        EXPECT_EQ(r.out, c.want) << c.name;
    }
}

TEST(Au3Decoder, LengthFieldsRunThroughTheirEscapes) {
    // A literal 'x', then a match at distance 1 whose length fields are
    // 3, 7, 31, 255, 255, 10: 296 + 255 + 10 + 3 = 564 bytes.
    MsbWriter w;
    w.put(1, 1);
    w.put('x', 8);
    w.put(0, 1);
    w.put(1, 15);
    w.put(3, 2);
    w.put(7, 3);
    w.put(31, 5);
    w.put(255, 8);
    w.put(255, 8);
    w.put(10, 8);
    // The header size counts the literal too: 1 + 564. At distance 1 the copy reads bytes it has
    // just written, which turns one 'x' into the whole run.
    Decoded r = decode(au3::finish(au3::stream_header("EA06", 565), w));
    EXPECT_EQ(r.status, PumpStatus::End);
    EXPECT_EQ(r.out, Bytes(565, 'x'));
}

TEST(Au3Decoder, RoundTripsUnderAnySplit) {
    const Bytes data = sample(150000, 7);  // past the 128 KiB window
    struct Stream {
        const char* name;
        Bytes bytes;
    };
    const Stream streams[] = {
        {"EA05", au3::encode_lzss(data, "EA05")},
        {"EA06", au3::encode_lzss(data, "EA06")},
        {"JB01", au3::encode_jb01(data)},
    };
    for (const Stream& s : streams) {
        // With literals alone the LZSS streams would take nine bits per byte, so a shorter stream
        // shows that matches were really coded.
        ASSERT_LT(s.bytes.size(), data.size()) << s.name;
        // Pieces of 1 and 3 bytes split the 8-byte header and the 16-bit words; 1 or 7 bytes of
        // room interrupt matches part way.
        for (size_t piece : {size_t(1), size_t(3), size_t(8192), SIZE_MAX}) {
            for (size_t space : {size_t(1), size_t(7), size_t(8192)}) {
                if (space == 1 && piece > 3) continue;  // one byte at a time is slow enough once
                Decoded r = decode(s.bytes, piece, space);
                EXPECT_EQ(r.status, PumpStatus::End) << s.name << " piece " << piece << " space " << space;
                EXPECT_TRUE(r.out == data) << s.name << " piece " << piece << " space " << space;
            }
        }
    }
}

TEST(Au3Decoder, JB01CrossesTheTreeRebuilds) {
    // Short inputs end before, at and after the first rebuilds (72 symbols,
    // 8 distances) and the end of the growing intervals (3456, 384).
    for (size_t n : {size_t(1), size_t(71), size_t(72), size_t(73), size_t(600), size_t(20000)}) {
        const Bytes data = sample(n, uint32_t(n));
        // Pieces of 5 bytes end in the middle of 16-bit words and 3 bytes of room break up
        // matches, so the trees must carry over between calls.
        Decoded r = decode(au3::encode_jb01(data), 5, 3);
        EXPECT_EQ(r.status, PumpStatus::End) << n;
        EXPECT_TRUE(r.out == data) << n;
    }
}

TEST(Au3Decoder, HostileStreamsEndWithTheirCodes) {
    // An unknown signature.
    EXPECT_EQ(decode(with_header("XX01", 4, {0, 0})).status, PumpStatus::Unsupported);
    // Input that ends before the decoded size asks for more.
    {
        // After the nine bits of the literal seven zero bits remain: one announces a match, and
        // six are too few for its 15-bit distance. The byte already decoded must still be
        // delivered.
        Decoded r = decode(with_header("EA06", 100, {0xA0, 0x80}));
        EXPECT_EQ(r.status, PumpStatus::NeedsInput);
        EXPECT_EQ(r.out, Bytes{0x41});
    }
    // A run of 255s far beyond the decoded size: the match stops at the size.
    {
        MsbWriter w;
        w.put(1, 1);
        w.put('y', 8);
        w.put(0, 1);
        w.put(1, 15);
        w.put(3, 2);
        w.put(7, 3);
        w.put(31, 5);
        // These fields add up to 41 + 40000 * 255 + 3 = 10200044 bytes of match, against 999 still
        // wanted after the literal.
        for (int k = 0; k < 40000; ++k) w.put(255, 8);
        w.put(0, 8);
        Decoded r = decode(au3::finish(au3::stream_header("EA06", 1000), w));
        EXPECT_EQ(r.status, PumpStatus::End);
        EXPECT_EQ(r.out, Bytes(1000, 'y'));
    }
    // A distance reaching before the data reads the zeroed window.
    {
        MsbWriter w;
        w.put(0, 1);
        // Nothing has been written yet, so all 20000 bytes back lie in untouched window.
        w.put(20000, 15);
        w.put(1, 2);  // 4 bytes
        Decoded r = decode(au3::finish(au3::stream_header("EA06", 4), w));
        EXPECT_EQ(r.status, PumpStatus::End);
        EXPECT_EQ(r.out, Bytes(4, 0));
    }
}

TEST(Au3Decoder, HeaderAndBitsResumeAcrossCalls) {
    const Bytes data = sample(3000, 3);
    const Bytes s = au3::encode_lzss(data, "EA06");
    Decoded whole = decode(s);
    // One byte in and one byte out per call is the harshest split: the header arrives over eight
    // calls and every 16-bit word over two.
    Decoded bytewise = decode(s, 1, 1);
    EXPECT_EQ(whole.status, PumpStatus::End);
    EXPECT_EQ(bytewise.status, PumpStatus::End);
    EXPECT_TRUE(whole.out == data);
    EXPECT_TRUE(bytewise.out == data);
}

TEST(Au3Decoder, GetBitsAndNullArguments) {
    DirectHost host;
    au3_decomp_t d;
    ASSERT_EQ(au3_decomp_create(&d, 6, host.ctx()), PumpStatus::Ok);
    uint32_t v = 0;
    EXPECT_EQ(au3_decomp_get_bits(&d, 0, &v), PumpStatus::Misuse);
    EXPECT_EQ(au3_decomp_get_bits(nullptr, 1, &v), PumpStatus::Misuse);
    const uint8_t word[2] = {0xB5, 0x3C};
    d.in = word;
    d.in_left = 1;  // the low byte comes later
    // The lone byte has to be kept inside the decoder, because `in` points elsewhere on the next
    // call. Together they form the word 0xB53C, whose top 12 bits are 0xB53 and whose last 4 are
    // 0xC.
    EXPECT_EQ(au3_decomp_get_bits(&d, 12, &v), PumpStatus::NeedsInput);
    d.in = word + 1;
    d.in_left = 1;
    EXPECT_EQ(au3_decomp_get_bits(&d, 12, &v), PumpStatus::Ok);
    EXPECT_EQ(v, 0xB53u);
    EXPECT_EQ(au3_decomp_get_bits(&d, 4, &v), PumpStatus::Ok);
    EXPECT_EQ(v, 0xCu);
    EXPECT_EQ(au3_decompress(nullptr), PumpStatus::Misuse);
    d.in = nullptr;
    EXPECT_EQ(au3_decompress(&d), PumpStatus::Misuse);
    au3_decomp_free(&d, host.ctx());
    EXPECT_EQ(au3_decomp_create(nullptr, 6, host.ctx()), PumpStatus::Misuse);
}

TEST(Au3Decoder, TreeBuildKeepsDepthAndFailsOnlyWhenItMust) {
    DirectHost host;
    // 32 leaves need 31 inner nodes, 63 in all, which puts the root at index 62.
    std::vector<au3_node_t> nodes(2 * 32 - 1);
    au3_tree_t t{};
    t.nodes = nodes.data();
    t.leaves = 32;
    // Fibonacci weights make a degenerate tree that must be flattened.
    uint32_t a = 1, b = 1;
    // Merging the two lightest nodes gives 1+1=2, 2+2=4, 3+4=7, 5+7=12 and so on: each step joins
    // the newest sum with one more leaf, so the plain tree would be 31 levels deep.
    for (int i = 0; i < 32; ++i) {
        nodes[i].weight = a;
        nodes[i].left = nodes[i].right = uint16_t(i);
        uint32_t c = a + b;
        a = b;
        b = c > 0x7FFFFFF ? 0x7FFFFFF : c;
    }
    ASSERT_EQ(au3_decomp_update_tree(&t, 0), PumpStatus::Ok);
    for (int i = 0; i < 32; ++i) {
        int depth = 0;
        // Steps from a leaf up to the root equal the length of its code in bits.
        for (int x = i; x != 62; x = nodes[x].parent) ++depth;
        EXPECT_LE(depth, 16);
    }
    EXPECT_EQ(au3_decomp_update_tree(nullptr, 0), PumpStatus::Misuse);
}

}  // namespace
}  // namespace ulmtest
