#include "cli/name_text.h"

#include <cstdio>
#include <cstring>

#include "util/utf8.h"

namespace ulmcli {

namespace {

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_format(std::string& out, const char* fmt, unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, fmt, v);
    out += b;
}

constexpr uint32_t kReplacement = 0xFFFD;

// The upper halves of the two single-byte code pages names come in (ZIP
// names without the UTF-8 flag are IBM437; ANSI names of Windows programs
// are WINDOWS-1252), bytes 0x80 to 0xFF; 0 where the code page defines no
// character. Generated from Python's cp437 and cp1252 codecs.
constexpr uint16_t kIbm437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
constexpr uint16_t kWindows1252High[128] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// ISO-8859-1's upper half is U+0080 to U+00FF, byte for byte.
constexpr auto kLatin1High = [] {
    struct Table {
        uint16_t v[128];
    } t{};
    for (int i = 0; i < 128; ++i) t.v[i] = static_cast<uint16_t>(0x80 + i);
    return t;
}();

bool named(const char* charset, const char* name) { return charset && std::strcmp(charset, name) == 0; }
bool is_utf16(const char* charset) { return named(charset, "UTF-16LE") || named(charset, "UTF-16BE"); }
bool is_utf32(const char* charset) { return named(charset, "UTF-32LE"); }
// The charsets whose names are no ASCII byte for byte.
bool is_wide(const char* charset) { return is_utf16(charset) || is_utf32(charset); }

// The table of a single-byte charset, or null.
const uint16_t* code_page(const char* charset) {
    if (named(charset, "IBM437")) return kIbm437High;
    if (named(charset, "WINDOWS-1252")) return kWindows1252High;
    if (named(charset, "ISO-8859-1")) return kLatin1High.v;
    return nullptr;
}

void decode_code_page(const uint8_t* p, size_t len, const uint16_t* high, std::vector<NameUnit>& units) {
    for (size_t i = 0; i < len; ++i) {
        uint32_t c = p[i] < 0x80 ? p[i] : high[p[i] - 0x80];
        units.push_back({c, p[i] < 0x80 || c != 0, i, 1});
    }
}

// A sequence the end cuts short is as broken as one a wrong byte ends.
void decode_utf8(const uint8_t* p, size_t len, std::vector<NameUnit>& units) {
    for (size_t i = 0; i < len;) {
        uint32_t code = 0, taken = 0;
        const bool whole = utf8_step(p + i, len - i, &code, &taken) == Utf8Step::Whole;
        units.push_back({whole ? code : 0, whole, i, taken});
        i += taken;
    }
}

void decode_utf16(const uint8_t* p, size_t len, bool big, std::vector<NameUnit>& units) {
    auto unit = [&](size_t k) -> uint32_t { return big ? p[k] << 8 | p[k + 1] : p[k] | p[k + 1] << 8; };
    size_t i = 0;
    while (i + 1 < len) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < len) {
            uint32_t d = unit(i + 2);
            if (d >= 0xDC00 && d < 0xE000) {
                units.push_back({0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00), true, i, 4});
                i += 4;
                continue;
            }
        }
        bool surrogate = c >= 0xD800 && c < 0xE000;
        units.push_back({surrogate ? 0 : c, !surrogate, i, 2});
        i += 2;
    }
    if (i < len) units.push_back({0, false, i, 1});
}

// ISO-2022-JP (RFC 1468): ASCII, JIS X 0201 Roman and JIS X 0208, switched
// by escape sequences, which decode to nothing; a byte no set knows is
// invalid.
void decode_iso2022jp(const uint8_t* p, size_t len, std::vector<NameUnit>& units) {
    enum class Set { Ascii, Roman, Jis0208 } set = Set::Ascii;
    size_t i = 0;
    while (i < len) {
        const uint8_t c = p[i];
        if (c == 0x1B) {
            const size_t left = len - i;
            if (left >= 3 && p[i + 1] == '(' && (p[i + 2] == 'B' || p[i + 2] == 'J')) {
                set = p[i + 2] == 'B' ? Set::Ascii : Set::Roman;
            } else if (left >= 3 && p[i + 1] == '$' && (p[i + 2] == '@' || p[i + 2] == 'B')) {
                set = Set::Jis0208;
            } else {
                units.push_back({0, false, i, 1});
                ++i;
                continue;
            }
            i += 3;
            continue;
        }
        if (c >= 0x80) {
            units.push_back({0, false, i, 1});
            ++i;
            continue;
        }
        if (set == Set::Jis0208 && c > 0x20 && c < 0x7F) {
            const uint8_t d = i + 1 < len ? p[i + 1] : 0;
            const unsigned row = c - 0x21u, cell = d - 0x21u;
            const uint32_t code = d > 0x20 && d < 0x7F && row < 84 ? kJis0208[row * 94 + cell] : 0;
            const size_t n = i + 1 < len ? 2 : 1;
            units.push_back({code, code != 0, i, n});
            i += n;
            continue;
        }
        uint32_t code = c;
        if (set == Set::Roman && c == 0x5C) code = 0x00A5;  // YEN SIGN
        if (set == Set::Roman && c == 0x7E) code = 0x203E;  // OVERLINE
        units.push_back({code, true, i, 1});
        ++i;
    }
}

void decode_utf32le(const uint8_t* p, size_t len, std::vector<NameUnit>& units) {
    size_t i = 0;
    for (; i + 3 < len; i += 4) {
        uint32_t c = p[i] | p[i + 1] << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
        bool bad = c > 0x10FFFF || (c >= 0xD800 && c < 0xE000);
        units.push_back({bad ? 0 : c, !bad, i, 4});
    }
    if (i < len) units.push_back({0, false, i, len - i});
}

}  // namespace

std::vector<NameUnit> decode_name(const char* name, size_t len, const char* charset) {
    std::vector<NameUnit> units;
    if (!name) return units;
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    if (const uint16_t* high = code_page(charset))
        decode_code_page(p, len, high, units);
    else if (is_utf16(charset))
        decode_utf16(p, len, named(charset, "UTF-16BE"), units);
    else if (named(charset, "ISO-2022-JP"))
        decode_iso2022jp(p, len, units);
    else if (is_utf32(charset))
        decode_utf32le(p, len, units);
    else
        decode_utf8(p, len, units);
    return units;
}

bool is_unsafe_code(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string terminal_text(const char* name, size_t len, const char* charset) {
    // Most names are printable ASCII, which every charset but UTF-16 and
    // UTF-32 shows as it stands: no decoding for them.
    if (name && !is_wide(charset)) {
        size_t i = 0;
        while (i < len && name[i] >= 0x20 && name[i] < 0x7F) ++i;
        if (i == len) return std::string(name, len);
    }
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    for (const NameUnit& u : decode_name(name, len, charset)) {
        if (!u.valid) {
            for (size_t k = 0; k < u.length; ++k) append_format(out, "\\x%02X", p[u.offset + k]);
        } else if (is_unsafe_code(u.code)) {
            append_format(out, u.code < 0x100 ? "\\x%02X" : "\\u%04X", u.code);
        } else {
            append_utf8(out, u.code);
        }
    }
    return out;
}

std::string json_text(const char* name, size_t len, const char* charset) {
    std::string out;
    for (const NameUnit& u : decode_name(name, len, charset)) {
        uint32_t c = u.valid ? u.code : kReplacement;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (is_unsafe_code(c)) {
            append_format(out, "\\u%04x", c);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

bool file_name_is_raw(const char* charset) {
    return !is_wide(charset) && !code_page(charset) && !named(charset, "ISO-2022-JP");
}

std::string file_name_bytes(const char* name, size_t len, const char* charset) {
    if (file_name_is_raw(charset)) return std::string(name, len);
    std::string out;
    for (const NameUnit& u : decode_name(name, len, charset)) append_utf8(out, u.valid ? u.code : kReplacement);
    return out;
}

}  // namespace ulmcli
