#include "codecs/uu/uu_line.h"

namespace {

struct Table {
    uint8_t v[256];
};

constexpr Table make_xx() {
    Table t{};
    for (auto& x : t.v) x = UU_NOT_SYMBOL;
    const char* alphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (uint8_t i = 0; i < 64; ++i) t.v[static_cast<uint8_t>(alphabet[i])] = i;
    return t;
}

constexpr Table kXx = make_xx();

inline uint32_t bits_of(UuAlphabet a, const uint8_t* p, uint64_t avail, uint64_t i) {
    if (i >= avail) return 0;
    uint8_t v = uu_value(a, p[i]);
    return v == UU_NOT_SYMBOL ? 0u : static_cast<uint32_t>(v);
}

}  // namespace

uint8_t uu_value(UuAlphabet a, uint8_t c) {
    if (a == UuAlphabet::Xx) return kXx.v[c];
    if (c < 32 || c > 96) return UU_NOT_SYMBOL;
    return static_cast<uint8_t>((c - 32) & 63);
}

void uu_decode_groups(UuAlphabet a, const uint8_t* p, uint64_t avail, uint32_t count, uint8_t* out) {
    uint32_t made = 0;
    for (uint64_t g = 0; made < count; g += 4) {
        uint32_t v = bits_of(a, p, avail, g) << 18 | bits_of(a, p, avail, g + 1) << 12 |
                     bits_of(a, p, avail, g + 2) << 6 | bits_of(a, p, avail, g + 3);
        out[made++] = static_cast<uint8_t>(v >> 16);
        if (made < count) out[made++] = static_cast<uint8_t>(v >> 8);
        if (made < count) out[made++] = static_cast<uint8_t>(v);
    }
}
