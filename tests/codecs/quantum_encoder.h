// A Quantum encoder for tests: the part of the coding that needs no raw
// bits (literals, and matches of offsets 1-4 with lengths 3 to 10).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace qtmtest {

// Matches of offsets 1-4 use position slots 0-3 and lengths 3, 4 or 5-10
// length slots 0-5, none of which carry extra bits. Its models follow the
// same adaptation rules, so a stream it writes exercises the decoder's models
// through many rescales and rebuilds.
struct Model {
    uint32_t shifts = 4, entries = 0;
    uint16_t sym[65], cum[65];
    void init(uint32_t first, uint32_t n) {
        shifts = 4, entries = n;
        for (uint32_t i = 0; i <= n; ++i) sym[i] = uint16_t(first + i), cum[i] = uint16_t(n - i);
    }
    void update(uint32_t i) {  // i: index after the coded record
        for (uint32_t j = 0; j < i; ++j) cum[j] = uint16_t(cum[j] + 8);
        if (cum[0] <= 3800) return;
        if (--shifts) {
            for (uint32_t j = entries; j-- > 0;) {
                cum[j] = uint16_t(cum[j] >> 1);
                if (cum[j] <= cum[j + 1]) cum[j] = uint16_t(cum[j + 1] + 1);
            }
            return;
        }
        shifts = 50;
        for (uint32_t j = 0; j < entries; ++j) cum[j] = uint16_t(((cum[j] - cum[j + 1] + 1) >> 1) & 0x7FFF);
        for (uint32_t a = 0; a + 1 < entries; ++a)
            for (uint32_t b = a + 1; b < entries; ++b)
                if (cum[a] < cum[b]) std::swap(cum[a], cum[b]), std::swap(sym[a], sym[b]);
        for (uint32_t j = entries; j-- > 0;) cum[j] = uint16_t(cum[j] + cum[j + 1]);
    }
};

class Encoder {
public:
    explicit Encoder(uint32_t window_bits) {
        sel.init(0, 7);
        for (uint32_t i = 0; i < 4; ++i) lit[i].init(64 * i, 64);
        uint32_t b2 = 2 * window_bits;
        pos3.init(0, b2 < 24 ? b2 : 24);
        pos4.init(0, b2 < 36 ? b2 : 36);
        pos5.init(0, b2);
        len.init(0, 27);
    }
    void literal(uint8_t b) {
        code(sel, b >> 6);
        code(lit[b >> 6], b);
    }
    void match(uint32_t offset, uint32_t length) {
        if (length == 3) {
            code(sel, 4), code(pos3, offset - 1);
        } else if (length == 4) {
            code(sel, 5), code(pos4, offset - 1);
        } else {
            code(sel, 6), code(len, length - 5), code(pos5, offset - 1);
        }
    }
    // Ends a block: the arithmetic coder restarts, the models go on.
    std::vector<uint8_t> end_block() {
        ++under;
        put(L >= 0x4000);
        for (int i = 0; i < 16; ++i) put(0);
        std::vector<uint8_t> block = bytes;
        if (nbits) block.push_back(uint8_t(acc << (8 - nbits)));
        bytes.clear(), acc = 0, nbits = 0, L = 0, H = 0xFFFF, under = 0;
        return block;
    }

private:
    void code(Model& m, uint32_t symbol) {
        uint32_t i = 1;
        while (m.sym[i - 1] != symbol) ++i;
        uint32_t range = ((H - L) & 0xFFFF) + 1, total = m.cum[0];
        H = (L + m.cum[i - 1] * range / total - 1) & 0xFFFF;
        L = (L + m.cum[i] * range / total) & 0xFFFF;
        m.update(i);
        for (;;) {
            if (!((L ^ H) & 0x8000)) {
                put(L >> 15);
            } else if ((L & 0x4000) && !(H & 0x4000)) {
                ++under;
                L &= 0x3FFF;
                H |= 0x4000;
            } else {
                break;
            }
            L = (L << 1) & 0xFFFF;
            H = ((H << 1) | 1) & 0xFFFF;
        }
    }
    void put(uint32_t bit) {
        emit(bit);
        for (; under; --under) emit(!bit);
    }
    void emit(uint32_t bit) {
        acc = (acc << 1) | (bit & 1);
        if (++nbits == 8) bytes.push_back(uint8_t(acc)), acc = 0, nbits = 0;
    }
    Model sel, lit[4], pos3, pos4, pos5, len;
    uint32_t L = 0, H = 0xFFFF, under = 0, acc = 0, nbits = 0;
    std::vector<uint8_t> bytes;
};

// Data and its coding: text-like literals and short repeats.
inline void make_stream(Encoder& enc, std::vector<uint8_t>& data, size_t n, uint32_t seed) {
    uint32_t s = seed;
    auto rnd = [&s] {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return s;
    };
    const size_t end = data.size() + n;
    while (data.size() < end) {
        uint32_t r = rnd();
        size_t room = end - data.size();
        uint32_t off = r % 4 + 1, length = (r >> 4) % 8 + 3;
        if ((r >> 8) % 3 == 0 && data.size() >= off && length <= room) {
            enc.match(off, length);
            for (uint32_t i = 0; i < length; ++i) data.push_back(data[data.size() - off]);
        } else {
            static const char text[] = "quantum cabinet folders\r\n";
            uint8_t b = (r >> 12) % 5 == 0 ? uint8_t(r >> 20) : uint8_t(text[(r >> 12) % (sizeof text - 1)]);
            enc.literal(b);
            data.push_back(b);
        }
    }
}

}  // namespace qtmtest
