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

// The charsets names come in, by the name a host knows each by, with the
// names mail writers also give them.
struct Charset {
    const char* name;
    const char* aliases[5];
};
constexpr Charset kCharsets[] = {
    {"UTF-8", {"UTF8"}},
    {"US-ASCII", {"ASCII", "ANSI_X3.4-1968"}},
    {"ISO-8859-1", {"ISO8859-1", "ISO_8859-1", "LATIN1", "LATIN-1", "L1"}},
    {"WINDOWS-1252", {"CP1252", "X-CP1252"}},
    {"ISO-2022-JP", {"CSISO2022JP"}},
    {"UTF-16BE", {}},
    {"UTF-16LE", {}},
};

bool same_name(const char* name, uint64_t len, const char* known) {
    return known && std::strlen(known) == len && mime_equal_nocase(name, known, len);
}

}  // namespace

const char* mime_charset_known(const char* name, uint64_t len, const uint8_t* text, uint64_t text_len,
                               uint64_t* skip) {
    *skip = 0;
    if (!name) return nullptr;
    if (same_name(name, len, "UTF-16")) {
        // RFC 2781: the byte order mark tells the order, big-endian without one.
        if (text_len >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
            *skip = 2;
            return "UTF-16LE";
        }
        if (text_len >= 2 && text[0] == 0xFE && text[1] == 0xFF) *skip = 2;
        return "UTF-16BE";
    }
    for (const Charset& c : kCharsets) {
        if (same_name(name, len, c.name)) return c.name;
        for (const char* alias : c.aliases)
            if (same_name(name, len, alias)) return c.name;
    }
    return nullptr;
}

int32_t mime_decode_encoded_words(uint8_t* out, uint32_t out_cap, char* charset, uint32_t charset_cap,
                                  const uint8_t* t, uint32_t len) {
    if (!out || !charset || !t || len < kMinText || len > kMaxText || t[0] != '=' || t[1] != '?') return MIME_WORDS_NONE;
    uint8_t decoded[kMaxText];
    uint32_t o = 0;
    uint32_t cs_len = 0;
    const uint8_t* cs = nullptr;
    uint32_t i = 0;
    while (i + 1 < len && t[i] == '=' && t[i + 1] == '?') {
        i += 2;
        const uint32_t cs_start = i;
        while (i < len && t[i] != '?') ++i;
        if (i >= len) return MIME_WORDS_TRUNCATED;
        const uint32_t this_len = i - cs_start;
        if (!cs) {
            if (this_len < 1 || this_len > kMaxCharset || this_len + 1 > charset_cap) return MIME_WORDS_TRUNCATED;
            cs = t + cs_start;
            cs_len = this_len;
        } else if (len - cs_start < cs_len || !mime_equal_nocase(t + cs_start, reinterpret_cast<const char*>(cs), cs_len)) {
            return MIME_WORDS_MALFORMED;
        }
        ++i;  // the '?'
        if (i + 1 >= len) return MIME_WORDS_TRUNCATED;
        const uint8_t enc = t[i++];
        if (t[i] != '?') return MIME_WORDS_MALFORMED;
        ++i;
        if (enc == 'B' || enc == 'b') {
            uint32_t acc = 0, have = 0;
            bool ended = false;
            while (i < len && t[i] != '?') {
                const uint8_t c = t[i++];
                if (ended) continue;
                if (!printable(c)) return MIME_WORDS_MALFORMED;
                if (c == '=') {
                    // Padding: in the first or second place it ends the data,
                    // in the third or fourth it leaves one or two bytes.
                    if (have >= 2) {
                        if (o >= kMaxText) return MIME_WORDS_TRUNCATED;
                        decoded[o++] = static_cast<uint8_t>(acc >> (have * 6 - 8));
                        if (have == 3) {
                            if (o >= kMaxText) return MIME_WORDS_TRUNCATED;
                            decoded[o++] = static_cast<uint8_t>(acc >> (have * 6 - 16));
                        }
                    }
                    ended = true;
                    continue;
                }
                const uint8_t v = b64_symbol_value(c);
                if (v == B64_NOT_SYMBOL) return MIME_WORDS_MALFORMED;
                acc = (acc << 6) | v;
                if (++have == 4) {
                    if (o + 3 > kMaxText) return MIME_WORDS_TRUNCATED;
                    decoded[o++] = static_cast<uint8_t>(acc >> 16);
                    decoded[o++] = static_cast<uint8_t>(acc >> 8);
                    decoded[o++] = static_cast<uint8_t>(acc);
                    acc = 0;
                    have = 0;
                }
            }
            if (!ended && have >= 2) {
                // An unpadded last group still carries whole bytes.
                if (o >= kMaxText) return MIME_WORDS_TRUNCATED;
                decoded[o++] = static_cast<uint8_t>(acc >> (have * 6 - 8));
                if (have == 3) {
                    if (o >= kMaxText) return MIME_WORDS_TRUNCATED;
                    decoded[o++] = static_cast<uint8_t>(acc >> (have * 6 - 16));
                }
            }
        } else if (enc == 'Q' || enc == 'q') {
            while (i < len && t[i] != '?') {
                const uint8_t c = t[i];
                if (!printable(c)) return MIME_WORDS_MALFORMED;
                if (o >= kMaxText) return MIME_WORDS_TRUNCATED;
                if (c == '=') {
                    if (len - i < 3) return MIME_WORDS_TRUNCATED;
                    const int hi = hex_digit_value(t[i + 1]), lo = hex_digit_value(t[i + 2]);
                    if (hi < 0 || lo < 0) return MIME_WORDS_MALFORMED;
                    decoded[o++] = static_cast<uint8_t>(hi * 16 + lo);
                    i += 3;
                } else {
                    decoded[o++] = c;
                    ++i;
                }
            }
        } else {
            return MIME_WORDS_MALFORMED;
        }
        if (i + 1 >= len || t[i] != '?' || t[i + 1] != '=') return MIME_WORDS_TRUNCATED;
        i += 2;
        while (i < len && is_blank(t[i])) ++i;
    }
    std::memcpy(charset, cs, cs_len);
    charset[cs_len] = 0;
    const uint32_t kept = o < out_cap ? o : out_cap;
    std::memcpy(out, decoded, kept);
    return static_cast<int32_t>(kept);
}
