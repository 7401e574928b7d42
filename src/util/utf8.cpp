#include "util/utf8.h"

uint32_t utf8_encode(uint32_t cp, uint8_t out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

uint64_t utf16_to_utf8(const uint8_t* in, uint64_t units, bool big_endian, uint8_t* out) {
    const auto unit = [in, big_endian](uint64_t i) -> uint32_t {
        const uint32_t a = in[2 * i], b = in[2 * i + 1];
        return big_endian ? a << 8 | b : b << 8 | a;
    };
    uint64_t n = 0;
    for (uint64_t i = 0; i < units; ++i) {
        uint32_t cp = unit(i);
        if (is_high_surrogate(cp) && i + 1 < units && is_low_surrogate(unit(i + 1)))
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(++i) - 0xDC00);
        else if (is_high_surrogate(cp) || is_low_surrogate(cp))
            cp = kReplacement;
        n += utf8_encode(cp, out + n);
    }
    return n;
}

uint64_t utf8_fit(const char* s, uint64_t len, uint64_t max) {
    if (len <= max) return len;
    uint64_t n = max;
    // At most three continuation bytes follow the byte a character starts with.
    for (int back = 0; n > 0 && back < 3 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80; ++back) --n;
    return (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80 ? max : n;
}
