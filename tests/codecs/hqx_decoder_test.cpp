#include "codecs/binhex/hqx_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char* kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// The 6-bit layer only: the bytes given are the run-length stream.
std::string encode6(const Bytes& b) {
    std::string s;
    for (size_t i = 0; i < b.size(); i += 3) {
        uint32_t v = uint32_t(b[i]) << 16;
        if (i + 1 < b.size()) v |= uint32_t(b[i + 1]) << 8;
        if (i + 2 < b.size()) v |= b[i + 2];
        const size_t chars = i + 2 < b.size() ? 4 : i + 1 < b.size() ? 3 : 2;
        for (size_t k = 0; k < chars; ++k) s += kAlphabet[(v >> (18 - 6 * k)) & 63];
    }
    return s + ":";
}

// Decodes text fed in pieces of `piece` bytes with output room of `room`.
Bytes decode(const std::string& text, size_t piece = 1 << 20, size_t room = 1 << 20) {
    hqx_decoder_t d;
    hqx_reset(&d);
    Bytes out;
    size_t at = 0;
    std::vector<uint8_t> buf(room);
    for (int guard = 0; guard < 100000; ++guard) {
        const size_t n = std::min(piece, text.size() - at);
        const bool final = at + n == text.size();
        size_t used = 0, made = 0;
        PumpStatus st = hqx_decode(&d, reinterpret_cast<const uint8_t*>(text.data()) + at, n, &used, buf.data(),
                                   room, &made, final);
        at += used;
        out.insert(out.end(), buf.begin(), buf.begin() + long(made));
        if (st == PumpStatus::End) return out;
    }
    ADD_FAILURE() << "no end";
    return out;
}

TEST(HqxDecoder, RunLengthLayer) {
    struct {
        Bytes stream;
        Bytes want;
    } cases[] = {
        {{'A', 0x90, 4, 'B'}, {'A', 'A', 'A', 'A', 'B'}},
        // A run of one adds nothing.
        {{'A', 0x90, 1, 'B'}, {'A', 'B'}},
        {{'A', 0x90, 0, 'B'}, {'A', 0x90, 'B'}},
        // A run of the literal marker.
        {{0x90, 0, 0x90, 3}, {0x90, 0x90, 0x90}},
        {{'x', 0x90, 255}, Bytes(255, 'x')},
    };
    for (const auto& c : cases) {
        const std::string text = encode6(c.stream);
        EXPECT_TRUE(decode(text) == c.want) << text;
        // Any split of input and output gives the same.
        EXPECT_TRUE(decode(text, 1, 1) == c.want) << text;
        EXPECT_TRUE(decode(text, 3, 2) == c.want) << text;
    }
}

TEST(HqxDecoder, SixBitLayer) {
    // Line breaks are ignored; a group cut short still gives its bytes.
    EXPECT_TRUE(decode("#\r\n!!\n#:") == (Bytes{0x08, 0x00, 0x02}));
    EXPECT_TRUE(decode("#!!") == (Bytes{0x08, 0x00}));
    EXPECT_TRUE(decode("#!") == (Bytes{0x08}));
    EXPECT_TRUE(decode("#") == Bytes{});
    // Any character outside the alphabet ends the data.
    EXPECT_TRUE(decode("#!!#s####") == (Bytes{0x08, 0x00, 0x02}));
}

TEST(HqxDecoder, Crc) {
    const std::string s = "123456789";
    EXPECT_EQ(hqx_crc16_update(0, reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0x31C3);
}

}  // namespace
