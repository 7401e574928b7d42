#include "cli/name_text.h"

#include <cstdio>
#include <cstring>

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

bool is_utf16(const char* charset) { return charset && std::strcmp(charset, "UTF-16LE") == 0; }
bool is_utf32(const char* charset) { return charset && std::strcmp(charset, "UTF-32LE") == 0; }

void decode_utf8(const uint8_t* p, size_t len, std::vector<NameUnit>& units) {
    size_t i = 0;
    while (i < len) {
        uint8_t c = p[i];
        if (c < 0x80) {
            units.push_back({c, true, i, 1});
            ++i;
            continue;
        }
        // The second byte's range is what excludes overlong forms (E0, F0),
        // surrogates (ED) and values past U+10FFFF (F4); later bytes are
        // plain continuation bytes.
        int need;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            units.push_back({0, false, i, 1});
            ++i;
            continue;
        }
        uint32_t code = c & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
        size_t k = 1;
        for (; k <= static_cast<size_t>(need) && i + k < len; ++k) {
            uint8_t b = p[i + k];
            bool fits = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
            if (!fits) break;
            code = code << 6 | (b & 0x3F);
        }
        if (k == static_cast<size_t>(need) + 1)
            units.push_back({code, true, i, k});
        else
            units.push_back({0, false, i, k});
        i += k;
    }
}

void decode_utf16le(const uint8_t* p, size_t len, std::vector<NameUnit>& units) {
    size_t i = 0;
    while (i + 1 < len) {
        uint32_t c = p[i] | p[i + 1] << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < len) {
            uint32_t d = p[i + 2] | p[i + 3] << 8;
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
    if (is_utf16(charset))
        decode_utf16le(p, len, units);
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

std::string file_name_bytes(const char* name, size_t len, const char* charset) {
    if (!is_utf16(charset) && !is_utf32(charset)) return std::string(name, len);
    std::string out;
    for (const NameUnit& u : decode_name(name, len, charset)) append_utf8(out, u.valid ? u.code : kReplacement);
    return out;
}

}  // namespace ulmcli
