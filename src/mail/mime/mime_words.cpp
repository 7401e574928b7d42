// RFC 2047 encoded words in names, read as Python's email reads a
// parameter: "=?charset?B?base64?=" and "=?charset?Q?hex-escaped?=" ('_'
// a blank) anywhere in the value, the text around them kept as it stands
// and the blanks between two words dropped. A value whose words carry one
// charset is handed out in it; one of several charsets is turned into
// UTF-8, which the host reads like any other.
#include <cstring>

#include "codecs/base64.h"
#include "mail/mime/mime_headers.h"
#include "util/code_pages.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace {

constexpr uint32_t kMaxText = 1024;
constexpr uint32_t kMaxCharset = 55;
// A byte of text gives at most three of UTF-8 (WINDOWS-1252's 0x80 is
// U+20AC; a UTF-16 unit outside a pair three as well).
constexpr uint32_t kMaxUtf8 = 3 * kMaxText;
// The stretches of one value: a word takes at least 8 bytes of it, and the
// text between two words is one stretch.
constexpr uint32_t kMaxPieces = kMaxText / 4 + 1;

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

namespace {

// A stretch of a decoded value: the bytes of one encoded word, with its
// charset's name in the text, or text that stood outside the words (cs_len
// 0).
struct Piece {
    uint32_t at, len;
    uint32_t cs_at, cs_len;
};

// Base64 data of a B word into out: false for a byte outside the alphabet.
bool decode_b(const uint8_t* d, uint32_t n, uint8_t* out, uint32_t* o) {
    uint32_t acc = 0, have = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (d[i] == '=') break;  // padding: the data ends
        const uint8_t v = b64_symbol_value(d[i]);
        if (v == B64_NOT_SYMBOL) return false;
        acc = (acc << 6) | v;
        if (++have == 4) {
            out[(*o)++] = static_cast<uint8_t>(acc >> 16);
            out[(*o)++] = static_cast<uint8_t>(acc >> 8);
            out[(*o)++] = static_cast<uint8_t>(acc);
            acc = have = 0;
        }
    }
    // A last group of two or three symbols, padded or not, still carries
    // whole bytes.
    if (have >= 2) out[(*o)++] = static_cast<uint8_t>(acc >> (have * 6 - 8));
    if (have == 3) out[(*o)++] = static_cast<uint8_t>(acc >> (have * 6 - 16));
    return true;
}

// Q data into out: '_' is a blank, "=XX" a byte; a '=' that no two hex
// digits follow stays as it is, as Python leaves it.
void decode_q(const uint8_t* d, uint32_t n, uint8_t* out, uint32_t* o) {
    for (uint32_t i = 0; i < n; ++i) {
        const int hi = i + 2 < n ? hex_digit_value(d[i + 1]) : -1;
        const int lo = i + 2 < n ? hex_digit_value(d[i + 2]) : -1;
        if (d[i] == '=' && hi >= 0 && lo >= 0) {
            out[(*o)++] = static_cast<uint8_t>(hi * 16 + lo);
            i += 2;
        } else {
            out[(*o)++] = d[i] == '_' ? ' ' : d[i];
        }
    }
}

// The encoded word at t (n bytes, from its "=?"): its decoded bytes into
// out (room for n), *cs_len the length of its charset's name (without an
// RFC 2231 language), which starts at t + 2. Answers the bytes of t it
// takes, 0 when t holds no whole word there.
uint32_t read_word(const uint8_t* t, uint32_t n, uint8_t* out, uint32_t* made, uint32_t* cs_len) {
    if (n < 8 || t[0] != '=' || t[1] != '?') return 0;
    uint32_t i = 2;
    while (i < n && t[i] != '?' && printable(t[i])) ++i;
    if (i >= n || t[i] != '?' || i == 2 || i - 2 > kMaxCharset) return 0;
    const void* star = std::memchr(t + 2, '*', i - 2);
    *cs_len = star ? static_cast<uint32_t>(static_cast<const uint8_t*>(star) - t) - 2 : i - 2;
    if (*cs_len == 0 || n - i < 5 || t[i + 2] != '?') return 0;
    const uint8_t enc = t[i + 1] | 0x20;
    const uint32_t data = i + 3;
    uint32_t e = data;
    while (e < n && t[e] != '?' && printable(t[e])) ++e;
    if (e + 1 >= n || t[e] != '?' || t[e + 1] != '=') return 0;
    *made = 0;
    if (enc == 'b') {
        if (!decode_b(t + data, e - data, out, made)) return 0;
    } else if (enc == 'q') {
        decode_q(t + data, e - data, out, made);
    } else {
        return 0;
    }
    return e + 2;
}

bool same_charset(const uint8_t* t, const Piece& a, const Piece& b) {
    const char* x = reinterpret_cast<const char*>(t + a.cs_at);
    const char* y = reinterpret_cast<const char*>(t + b.cs_at);
    if (a.cs_len == b.cs_len && mime_equal_nocase(x, y, a.cs_len)) return true;
    uint64_t skip = 0;
    const char* kx = mime_charset_known(x, a.cs_len, nullptr, 0, &skip);
    const char* ky = mime_charset_known(y, b.cs_len, nullptr, 0, &skip);
    return kx && kx == ky;
}

bool all_ascii(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] >= 0x80) return false;
    return true;
}

// The charsets whose names are no ASCII byte for byte.
bool is_wide(const char* known) { return known && std::strncmp(known, "UTF-16", 6) == 0; }

// Whether the module turns a charset (by the name mime_charset_known
// gives) into UTF-8: all it knows but ISO-2022-JP, whose tables the host
// keeps.
bool turns_to_utf8(const char* known) { return known && std::strcmp(known, "ISO-2022-JP") != 0; }

// A value's stretches in UTF-8 at out (room for kMaxUtf8 bytes), *len bytes:
// text as it stands, each word from its charset. False when a word's
// charset is none the module can turn into UTF-8.
bool to_utf8(const uint8_t* t, const uint8_t* decoded, const Piece* pieces, uint32_t count, uint8_t* out,
             uint64_t* len) {
    uint64_t o = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const Piece& pc = pieces[k];
        const uint8_t* p = decoded + pc.at;
        uint64_t skip = 0;
        const char* known = pc.cs_len ? mime_charset_known(reinterpret_cast<const char*>(t + pc.cs_at), pc.cs_len, p,
                                                           pc.len, &skip)
                                      : "UTF-8";
        if (!known) return false;
        const bool latin1 = std::strcmp(known, "ISO-8859-1") == 0;
        const bool cp1252 = std::strcmp(known, "WINDOWS-1252") == 0;
        if (is_wide(known)) {
            const uint64_t units = (pc.len - skip) / 2;
            o += utf16_to_utf8(p + skip, units, std::strcmp(known, "UTF-16BE") == 0, out + o);
        } else if (latin1 || cp1252) {
            for (uint32_t i = 0; i < pc.len; ++i) {
                uint32_t cp = p[i];
                if (cp >= 0x80 && cp1252) cp = kWindows1252High[cp - 0x80] ? kWindows1252High[cp - 0x80] : 0xFFFD;
                o += utf8_encode(cp, out + o);
            }
        } else if (turns_to_utf8(known)) {  // UTF-8 and US-ASCII
            std::memcpy(out + o, p, pc.len);
            o += pc.len;
        } else {
            return false;
        }
    }
    *len = o;
    return true;
}

// The one charset a value of several can still be handed out in without
// turning it into UTF-8: that of the words whose charset the module cannot
// turn (ISO-2022-JP, or one it does not know), when every other stretch is
// ASCII, which such a charset reads as ASCII. Its piece index, or -1.
int32_t ascii_host(const uint8_t* t, const uint8_t* decoded, const Piece* pieces, uint32_t count) {
    int32_t host = -1;
    for (uint32_t k = 0; k < count; ++k) {
        const Piece& pc = pieces[k];
        if (pc.cs_len == 0) {
            if (!all_ascii(decoded + pc.at, pc.len)) return -1;
            continue;
        }
        uint64_t skip = 0;
        const char* name = reinterpret_cast<const char*>(t + pc.cs_at);
        const char* known = mime_charset_known(name, pc.cs_len, nullptr, 0, &skip);
        if (is_wide(known)) return -1;
        if (turns_to_utf8(known)) {
            if (!all_ascii(decoded + pc.at, pc.len)) return -1;
            continue;
        }
        if (host >= 0 && !same_charset(t, pieces[host], pc)) return -1;
        host = static_cast<int32_t>(k);
    }
    return host;
}

// A value taken apart: its bytes decoded, as the stretches they came in.
struct Value {
    uint8_t decoded[kMaxText];
    Piece pieces[kMaxPieces];
    uint32_t len = 0, count = 0, words = 0;
};

// The blanks between two words vanish: a stretch of text of blanks alone
// behind a word goes when another word follows.
void drop_blanks_between_words(Value* v) {
    if (v->count < 2 || v->pieces[v->count - 1].cs_len != 0 || v->pieces[v->count - 2].cs_len == 0) return;
    const Piece& gap = v->pieces[v->count - 1];
    for (uint32_t k = 0; k < gap.len; ++k)
        if (!is_blank(v->decoded[gap.at + k])) return;
    v->len = gap.at;
    --v->count;
}

// Takes the value t (n bytes, at most kMaxText) apart into v: a word starts
// the value, follows a blank or another word; inside a run of text "=?" is
// text. False when its stretches do not fit.
bool read_value(const uint8_t* t, uint32_t n, Value* v) {
    uint8_t word[kMaxText];
    bool token_start = true;
    for (uint32_t i = 0; i < n;) {
        uint32_t made = 0, cs_len = 0;
        const uint32_t took = token_start && t[i] == '=' ? read_word(t + i, n - i, word, &made, &cs_len) : 0;
        if (took) {
            if (v->count == kMaxPieces) return false;
            drop_blanks_between_words(v);
            std::memcpy(v->decoded + v->len, word, made);
            v->pieces[v->count++] = {v->len, made, i + 2, cs_len};
            v->len += made;
            i += took;
            ++v->words;
            continue;
        }
        if (v->count == 0 || v->pieces[v->count - 1].cs_len != 0) {
            if (v->count == kMaxPieces) return false;
            v->pieces[v->count++] = {v->len, 0, 0, 0};
        }
        token_start = is_blank(t[i]);
        v->decoded[v->len++] = t[i++];
        ++v->pieces[v->count - 1].len;
    }
    return true;
}

// The first word of the value; *one whether every word carries its
// charset, *text whether text stands beside the words.
const Piece* first_word(const uint8_t* t, const Value& v, bool* one, bool* text) {
    const Piece* first = nullptr;
    *one = true;
    *text = false;
    for (uint32_t k = 0; k < v.count; ++k) {
        const Piece& pc = v.pieces[k];
        if (pc.cs_len == 0) {
            *text = *text || pc.len > 0;
            continue;
        }
        if (!first) first = &pc;
        else if (!same_charset(t, *first, pc)) *one = false;
    }
    return first;
}

}  // namespace

int32_t mime_decode_encoded_words(uint8_t* out, uint32_t out_cap, char* charset, uint32_t charset_cap,
                                  const uint8_t* t, uint32_t len) {
    if (!out || !charset || !t || len > kMaxText) return MIME_WORDS_NONE;
    Value v;
    if (!read_value(t, len, &v)) return MIME_WORDS_TRUNCATED;
    if (v.words == 0) return MIME_WORDS_NONE;
    bool one = true, text = false;
    const Piece* first = first_word(t, v, &one, &text);
    uint64_t skip = 0;
    const char* first_known =
        mime_charset_known(reinterpret_cast<const char*>(t + first->cs_at), first->cs_len, nullptr, 0, &skip);
    const uint8_t* name = v.decoded;
    uint64_t n = v.len;
    const char* cs = reinterpret_cast<const char*>(t + first->cs_at);
    uint64_t cs_n = first->cs_len;
    uint8_t utf8[kMaxUtf8];
    if (!one || (text && is_wide(first_known))) {
        uint64_t u = 0;
        if (to_utf8(t, v.decoded, v.pieces, v.count, utf8, &u)) {
            name = utf8;
            n = utf8_fit(reinterpret_cast<const char*>(utf8), u, out_cap);
            cs = "UTF-8";
            cs_n = 5;
        } else {
            const int32_t host = ascii_host(t, v.decoded, v.pieces, v.count);
            if (host < 0) return MIME_WORDS_MALFORMED;
            cs = reinterpret_cast<const char*>(t + v.pieces[host].cs_at);
            cs_n = v.pieces[host].cs_len;
        }
    }
    if (cs_n + 1 > charset_cap) return MIME_WORDS_TRUNCATED;
    std::memcpy(charset, cs, cs_n);
    charset[cs_n] = 0;
    const uint64_t kept = n < out_cap ? n : out_cap;
    std::memcpy(out, name, kept);
    return static_cast<int32_t>(kept);
}
