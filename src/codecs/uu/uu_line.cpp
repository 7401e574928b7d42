#include "codecs/uu/uu_line.h"

#include "codecs/symbol64.h"

namespace {

struct Table {
    uint8_t v[256];
};

constexpr symbol64_table_t kXx = symbol64_table("+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
static_assert(symbol64_count(kXx) == 64);

// What each character stands for in the groups: its value, or kNotInAlphabet
// for a character outside the alphabet, which reads as zero bits and is
// noted.
constexpr uint8_t kNotInAlphabet = 64;

constexpr Table make_bits(UuAlphabet a) {
    Table t{};
    for (uint32_t c = 0; c < 256; ++c) {
        if (a == UuAlphabet::Xx)
            t.v[c] = kXx.value[c] == UU_NOT_SYMBOL ? kNotInAlphabet : kXx.value[c];
        else
            t.v[c] = c < 32 || c > 96 ? kNotInAlphabet : static_cast<uint8_t>((c - 32) & 63);
    }
    return t;
}

constexpr Table kUuBits = make_bits(UuAlphabet::Uu);
constexpr Table kXxBits = make_bits(UuAlphabet::Xx);

}  // namespace

uint8_t uu_value(UuAlphabet a, uint8_t c) {
    if (a == UuAlphabet::Xx) return kXx.value[c];
    if (c < 32 || c > 96) return UU_NOT_SYMBOL;
    return static_cast<uint8_t>((c - 32) & 63);
}

bool uu_decode_groups(UuAlphabet a, const uint8_t* p, uint64_t avail, uint32_t count, uint8_t* out) {
    const uint8_t* t = a == UuAlphabet::Xx ? kXxBits.v : kUuBits.v;
    uint32_t made = 0, seen = 0;
    uint64_t g = 0;
    // Whole groups: four characters there, three bytes wanted.
    for (; made + 3 <= count && g + 4 <= avail; g += 4, made += 3) {
        const uint32_t c0 = t[p[g]], c1 = t[p[g + 1]], c2 = t[p[g + 2]], c3 = t[p[g + 3]];
        seen |= c0 | c1 | c2 | c3;
        const uint32_t v = (c0 & 63) << 18 | (c1 & 63) << 12 | (c2 & 63) << 6 | (c3 & 63);
        out[made] = static_cast<uint8_t>(v >> 16);
        out[made + 1] = static_cast<uint8_t>(v >> 8);
        out[made + 2] = static_cast<uint8_t>(v);
    }
    // The last group, short of characters or of bytes wanted.
    auto bits = [&](uint64_t i) -> uint32_t {
        if (i >= avail) return 0u;
        seen |= t[p[i]];
        return t[p[i]] & 63u;
    };
    for (; made < count; g += 4) {
        const uint32_t v = bits(g) << 18 | bits(g + 1) << 12 | bits(g + 2) << 6 | bits(g + 3);
        out[made++] = static_cast<uint8_t>(v >> 16);
        if (made < count) out[made++] = static_cast<uint8_t>(v >> 8);
        if (made < count) out[made++] = static_cast<uint8_t>(v);
    }
    return (seen & kNotInAlphabet) == 0;
}
