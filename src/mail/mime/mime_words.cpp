// RFC 2047 encoded words in names: "=?charset?B?base64?=" and
// "=?charset?Q?hex-escaped?=", possibly several in a row separated by
// blanks (which then vanish). Every word of a run must carry the charset of
// the first.
#include <cstring>

#include "codecs/base64.h"
#include "mail/mime/mime_headers.h"
#include "util/hex.h"

namespace {

constexpr uint32_t kMinText = 9;
constexpr uint32_t kMaxText = 1024;
constexpr uint32_t kMaxCharset = 55;

bool printable(uint8_t c) { return c > 32 && c < 127; }
bool is_blank(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

int32_t mime_decode_encoded_words(uint8_t* out, uint32_t out_cap, char* charset, uint32_t charset_cap,
                                  const uint8_t* t, uint32_t len) {
    if (!out || !charset || !t || len < kMinText || len > kMaxText || t[0] != '=' || t[1] != '?') return -1;
    uint8_t decoded[kMaxText];
    uint32_t o = 0;
    uint32_t cs_len = 0;
    const uint8_t* cs = nullptr;
    uint32_t i = 0;
    while (i + 1 < len && t[i] == '=' && t[i + 1] == '?') {
        i += 2;
        const uint32_t cs_start = i;
        while (i < len && t[i] != '?') ++i;
        if (i >= len) return -3;
        const uint32_t this_len = i - cs_start;
        if (!cs) {
            if (this_len < 1 || this_len > kMaxCharset || this_len + 1 > charset_cap) return -3;
            cs = t + cs_start;
            cs_len = this_len;
        } else if (len - cs_start < cs_len || !mime_equal_nocase(t + cs_start, reinterpret_cast<const char*>(cs), cs_len)) {
            return -2;
        }
        ++i;  // the '?'
        if (i + 1 >= len) return -3;
        const uint8_t enc = t[i++];
        if (t[i] != '?') return -2;
        ++i;
        if (enc == 'B' || enc == 'b') {
            uint32_t acc = 0, have = 0;
            bool ended = false;
            while (i < len && t[i] != '?') {
                const uint8_t c = t[i++];
                if (ended) continue;
                if (!printable(c)) return -2;
                if (c == '=') {
                    // Padding: in the first or second place it ends the data,
                    // in the third or fourth it leaves one or two bytes.
                    if (have >= 2) {
                        if (o >= kMaxText) return -3;
                        decoded[o++] = static_cast<uint8_t>(acc >> (have * 6 - 8));
                        if (have == 3) {
                            if (o >= kMaxText) return -3;
                            decoded[o++] = static_cast<uint8_t>(acc >> (have * 6 - 16));
                        }
                    }
                    ended = true;
                    continue;
                }
                const uint8_t v = b64_symbol_value(c);
                if (v == B64_NOT_SYMBOL) return -2;
                acc = (acc << 6) | v;
                if (++have == 4) {
                    if (o + 3 > kMaxText) return -3;
                    decoded[o++] = static_cast<uint8_t>(acc >> 16);
                    decoded[o++] = static_cast<uint8_t>(acc >> 8);
                    decoded[o++] = static_cast<uint8_t>(acc);
                    acc = 0;
                    have = 0;
                }
            }
            if (!ended && have >= 2) {
                // An unpadded last group still carries whole bytes.
                if (o >= kMaxText) return -3;
                decoded[o++] = static_cast<uint8_t>(acc >> (have * 6 - 8));
                if (have == 3) {
                    if (o >= kMaxText) return -3;
                    decoded[o++] = static_cast<uint8_t>(acc >> (have * 6 - 16));
                }
            }
        } else if (enc == 'Q' || enc == 'q') {
            while (i < len && t[i] != '?') {
                const uint8_t c = t[i];
                if (!printable(c)) return -2;
                if (o >= kMaxText) return -3;
                if (c == '=') {
                    if (len - i < 3) return -3;
                    const int hi = hex_digit_value(t[i + 1]), lo = hex_digit_value(t[i + 2]);
                    if (hi < 0 || lo < 0) return -2;
                    decoded[o++] = static_cast<uint8_t>(hi * 16 + lo);
                    i += 3;
                } else {
                    decoded[o++] = c;
                    ++i;
                }
            }
        } else {
            return -2;
        }
        if (i + 1 >= len || t[i] != '?' || t[i + 1] != '=') return -3;
        i += 2;
        while (i < len && is_blank(t[i])) ++i;
    }
    std::memcpy(charset, cs, cs_len);
    charset[cs_len] = 0;
    const uint32_t kept = o < out_cap ? o : out_cap;
    std::memcpy(out, decoded, kept);
    return static_cast<int32_t>(kept);
}
