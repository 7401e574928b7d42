/*
 * Converts code points and UTF-16 to UTF-8, shortens UTF-8 text at a character boundary, and
 * checks that bytes are well formed. utf16_to_utf8 builds on utf8_encode, and utf8_valid drives
 * utf8_step over the input, moving on by the length it reports. Nothing is allocated or kept
 * between calls.
 */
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

// out needs up to 3 bytes per unit: a single unit gives at most 3, and a surrogate pair gives 4
// for two.
uint64_t utf16_to_utf8(const uint8_t* in, uint64_t units, bool big_endian, uint8_t* out) {
    const auto unit = [in, big_endian](uint64_t i) -> uint32_t {
        const uint32_t a = in[2 * i], b = in[2 * i + 1];
        return big_endian ? a << 8 | b : b << 8 | a;
    };
    uint64_t n = 0;
    for (uint64_t i = 0; i < units; ++i) {
        uint32_t cp = unit(i);
        // A pair uses up two units: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // test on i + 1 stops a high surrogate at the end from reading past the input.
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
    // s[n] is the first byte left out, readable because len exceeds max. If it is a continuation
    // byte, n backs up to the character's start: C3 A9 with max 1 gives 0. If no start byte turns
    // up, max stands.
    uint64_t n = max;
    // At most three continuation bytes follow the byte a character starts with.
    for (int back = 0; n > 0 && back < 3 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80; ++back) --n;
    return (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80 ? max : n;
}

Utf8Step utf8_step(const uint8_t* p, uint64_t n, uint32_t* cp, uint32_t* len) {
    const uint8_t b = p[0];
    *cp = b;
    *len = 1;
    if (b < 0x80) return Utf8Step::Whole;
    // The sequence's length, and the range its second byte must lie in
    // (which rules out overlong forms, surrogates and code points past
    // U+10FFFF); every later byte is 0x80 to 0xBF.
    uint32_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return Utf8Step::Bad;
    }
    uint32_t code = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    for (uint32_t k = 1; k <= need; ++k) {
        *len = k;
        // Input that ends early is told apart from a wrong byte. E2 82 alone gives Cut with *len
        // 2, the bytes that fitted, while *cp still holds the first byte.
        if (k >= n) return Utf8Step::Cut;
        const uint8_t c = p[k];
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return Utf8Step::Bad;
        code = code << 6 | (c & 0x3F);
    }
    *len = need + 1;
    *cp = code;
    return Utf8Step::Whole;
}

bool utf8_valid(const uint8_t* p, uint64_t n, bool cut) {
    for (uint64_t i = 0; i < n;) {
        uint32_t cp = 0, len = 0;
        const Utf8Step step = utf8_step(p + i, n - i, &cp, &len);
        if (step == Utf8Step::Bad) return false;
        // Cut arises only at the end of the input, so the caller's flag decides the result.
        if (step == Utf8Step::Cut) return cut;
        i += len;
    }
    return true;
}
