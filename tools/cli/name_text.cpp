#include "cli/name_text.h"

#include <cstdio>
#include <cstring>

#include "util/code_pages.h"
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
