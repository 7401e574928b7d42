#include "cli/name_text.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/utf8.h"

namespace ulmcli {

namespace {

// A name as a sequence of code points, or of byte runs that decode to none.
struct NameUnit {
    uint32_t code = 0;     // the code point, when valid
    bool valid = true;
    size_t offset = 0;     // where its bytes begin in the raw name
    size_t length = 0;     // how many bytes it spans
};

void append_utf8(std::string& out, uint32_t c) {
    uint8_t b[4];
    out.append(reinterpret_cast<const char*>(b), utf8_encode(c, b));
}

void append_format(std::string& out, const char* fmt, unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, fmt, v);
    out += b;
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Case-blind equality of a charset's name with an ASCII name.
bool named(const char* charset, const char* name) { return charset && strcasecmp(charset, name) == 0; }
bool is_utf16(const char* charset) { return named(charset, "UTF-16LE") || named(charset, "UTF-16BE"); }
bool is_utf32(const char* charset) { return named(charset, "UTF-32LE"); }
// Names read as UTF-8: those with no charset, in UTF-8, and those claimed as
// US-ASCII (a byte of 0x80 or more there is no guess at a code page).
bool is_utf8_form(const char* charset) {
    return !charset || !*charset || named(charset, "UTF-8") || named(charset, "UTF8") ||
           named(charset, "US-ASCII") || named(charset, "ASCII");
}

// A charset's name as the C library's iconv may be given it: letters,
// digits and "-_.:+", at most 40 of them. The names come from the archive
// (a mail part says its own): "KOI8-R//IGNORE" would have iconv drop what
// it cannot convert, and a name of any other shape is no charset.
bool plain_charset_name(const char* charset) {
    size_t n = 0;
    for (; charset[n]; ++n) {
        const char c = charset[n];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == ':' || c == '+';
        if (!ok || n >= 40) return false;
    }
    return n > 0;
}

uint32_t utf32le_at(const char* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return b[0] | b[1] << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Python's email writes two charsets under its own codecs' names in the
// encoded words it makes (=?eucgb2312_cn?b?...?=, =?big5_tw?b?...?=, from
// email.charset's CODEC_MAP), which iconv knows by these.
constexpr std::pair<const char*, const char*> kPythonCodecNames[] = {
    {"eucgb2312_cn", "GB2312"},
    {"big5_tw", "BIG5"},
};

const char* iconv_name(const char* charset) {
    for (const auto& [python, iconv_knows] : kPythonCodecNames)
        if (strcasecmp(charset, python) == 0) return iconv_knows;
    return charset;
}

// The converters from the charsets names came in to UTF-32LE, opened once
// each (iconv_open reads the C library's module table) and kept for the
// names that follow; a charset iconv does not know is kept as none. A file
// can name any number of charsets: past kKept, each name opens and closes
// its own.
class Converters {
public:
    static constexpr size_t kKept = 16;
    struct Use {
        iconv_t cd = invalid();
        bool owned = false;       // closed when the use ends
        bool ascii_same = false;  // printable ASCII converts to itself
        Use() = default;
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() {
            if (owned) iconv_close(cd);
        }
        bool ok() const { return cd != invalid(); }
    };
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

    ~Converters() {
        for (const Kept& k : kept_)
            if (k.cd != invalid()) iconv_close(k.cd);
    }
    void open(const char* charset, Use* use) {
        for (const Kept& k : kept_)
            if (strcasecmp(k.name.c_str(), charset) == 0) {
                use->cd = k.cd;
                use->ascii_same = k.ascii_same;
                // From the initial state: a stateful charset's last name may
                // have ended shifted.
                if (k.cd != invalid()) iconv(k.cd, nullptr, nullptr, nullptr, nullptr);
                return;
            }
        use->cd = plain_charset_name(charset) ? iconv_open("UTF-32LE", iconv_name(charset)) : invalid();
        use->ascii_same = use->ok() && converts_ascii_to_itself(use->cd);
        if (kept_.size() < kKept)
            kept_.push_back({charset, use->cd, use->ascii_same});
        else
            use->owned = use->ok();
    }

private:
    struct Kept {
        std::string name;
        iconv_t cd;
        bool ascii_same;
    };
    // Whether the charset reads every printable ASCII byte as that
    // character, asked of iconv once: most do (the code pages, the EUC and
    // ISO-2022 forms), and their names of such bytes alone need no
    // conversion, which costs more than the rest of a listing; EBCDIC,
    // UTF-7 and HZ, whose '~' and '+' start something else, do not.
    static bool converts_ascii_to_itself(iconv_t cd) {
        char in[0x7F - 0x20], out[4 * sizeof in];
        for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<char>(0x20 + i);
        char* ip = in;
        char* op = out;
        size_t in_left = sizeof in, out_left = sizeof out;
        const bool whole = iconv(cd, &ip, &in_left, &op, &out_left) != static_cast<size_t>(-1) && in_left == 0 &&
                           out_left == 0;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (!whole) return false;
        for (size_t i = 0; i < sizeof in; ++i)
            if (utf32le_at(out + 4 * i) != 0x20 + i) return false;
        return true;
    }
    std::vector<Kept> kept_;
};

Converters& converters() {
    thread_local Converters c;
    return c;
}

// The code points of one iconv call's output, the first standing for the
// bytes [offset, offset + length) of the name.
void push_converted(const char* out, size_t bytes, size_t offset, size_t length, std::vector<NameUnit>& units) {
    for (size_t k = 0; k + 4 <= bytes; k += 4) {
        const uint32_t c = utf32le_at(out + k);
        const bool bad = c > 0x10FFFF || (c >= 0xD800 && c < 0xE000);
        units.push_back({bad ? 0 : c, !bad, offset, k == 0 ? length : 0});
    }
}

// Through iconv, character by character: each call is given one byte more
// until it converts something (a character, or a stateful charset's
// escape sequence, which decodes to nothing) or finds the bytes wrong. So
// every unit knows its bytes, and a byte the charset does not take is one
// invalid unit, the conversion going on behind it; bytes the end cuts short
// are one.
void decode_stepwise(iconv_t cd, const char* name, size_t len, std::vector<NameUnit>& units) {
    // The longest character of a charset iconv knows, an escape sequence
    // before it included (ISO-2022-CN's four and two), and then some.
    constexpr size_t kLongest = 16;
    char out[64];
    size_t pos = 0;
    while (pos < len) {
        size_t n = 1;
        for (;; ++n) {
            char* in = const_cast<char*>(name + pos);
            size_t in_left = n;
            char* o = out;
            size_t out_left = sizeof out;
            const size_t r = iconv(cd, &in, &in_left, &o, &out_left);
            const int why = r == static_cast<size_t>(-1) ? errno : 0;
            const size_t taken = n - in_left;
            if (taken > 0) {
                push_converted(out, sizeof out - out_left, pos, taken, units);
                pos += taken;
                break;
            }
            if (why == EINVAL && pos + n < len && n < kLongest) continue;  // a character not whole yet
            if (why == EINVAL && pos + n == len) {
                units.push_back({0, false, pos, len - pos});
                pos = len;
            } else if (why != 0) {
                units.push_back({0, false, pos, 1});
                ++pos;
            } else {
                // Nothing taken and no fault: a charset that needs more
                // than kLongest bytes for one character is none here.
                units.push_back({0, false, pos, 1});
                ++pos;
            }
            break;
        }
    }
}

// Most names convert whole in one call; only one with a fault is gone over
// again, character by character, to find it.
void decode_iconv(iconv_t cd, const char* name, size_t len, std::vector<NameUnit>& units) {
    std::string out(4 * len + 16, '\0');
    char* in = const_cast<char*>(name);
    size_t in_left = len;
    char* o = out.data();
    size_t out_left = out.size();
    if (iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1) && in_left == 0) {
        push_converted(out.data(), out.size() - out_left, 0, len, units);
        // A whole name's units tell no bytes of their own; only invalid
        // ones are shown by their bytes, and there are none.
        for (NameUnit& u : units) u.offset = u.length = 0;
        if (std::all_of(units.begin(), units.end(), [](const NameUnit& u) { return u.valid; })) return;
    }
    units.clear();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    decode_stepwise(cd, name, len, units);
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

// UTF-16 and UTF-32 are read here rather than by iconv, which stops at a
// surrogate without its partner: that is one invalid unit of two bytes, and
// the name goes on behind it.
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

void decode_utf32le(const uint8_t* p, size_t len, std::vector<NameUnit>& units) {
    size_t i = 0;
    for (; i + 3 < len; i += 4) {
        uint32_t c = p[i] | p[i + 1] << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
        bool bad = c > 0x10FFFF || (c >= 0xD800 && c < 0xE000);
        units.push_back({bad ? 0 : c, !bad, i, 4});
    }
    if (i < len) units.push_back({0, false, i, len - i});
}

// How a name's charset is read: as UTF-8, UTF-16 or UTF-32 here, through
// iconv (when it knows the charset: cd), or, for a charset it does not
// know, as UTF-8, byte for byte.
struct Reading {
    enum Form { kUtf8, kUtf16Le, kUtf16Be, kUtf32Le, kIconv } form = kUtf8;
    Converters::Use converter;
    explicit Reading(const char* charset) {
        if (is_utf8_form(charset)) return;
        if (named(charset, "UTF-16LE")) form = kUtf16Le;
        else if (named(charset, "UTF-16BE")) form = kUtf16Be;
        else if (is_utf32(charset)) form = kUtf32Le;
        else {
            converters().open(charset, &converter);
            if (converter.ok()) form = kIconv;
        }
    }
    // Whether the name's bytes are UTF-8 to keep, rather than converted.
    bool raw() const { return form == kUtf8; }
    // Whether a name of printable ASCII alone reads as it stands.
    bool ascii_as_is() const { return form == kUtf8 || (form == kIconv && converter.ascii_same); }
};

bool printable_ascii(const char* name, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (name[i] < 0x20 || name[i] >= 0x7F) return false;
    return true;
}

std::vector<NameUnit> decode(const char* name, size_t len, Reading& r) {
    std::vector<NameUnit> units;
    if (!name) return units;
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    switch (r.form) {
        case Reading::kUtf8: decode_utf8(p, len, units); break;
        case Reading::kUtf16Le: decode_utf16(p, len, false, units); break;
        case Reading::kUtf16Be: decode_utf16(p, len, true, units); break;
        case Reading::kUtf32Le: decode_utf32le(p, len, units); break;
        case Reading::kIconv:
            if (r.ascii_as_is() && printable_ascii(name, len))
                decode_utf8(p, len, units);
            else
                decode_iconv(r.converter.cd, name, len, units);
            break;
    }
    return units;
}

// Code points that show nothing, or nothing but a blank, so that a name
// holding one looks like a name without it (or with a plain space): Unicode's
// format characters (category Cf: U+200B ZERO WIDTH SPACE, U+FEFF, the
// language tags...), the other default-ignorable code points (U+034F, the
// Hangul fillers, the variation selectors, U+E0000 to U+E0FFF), the line
// and paragraph separators and every space but U+0020. From Unicode 15's
// UnicodeData.txt and DerivedCoreProperties.txt.
constexpr std::pair<uint32_t, uint32_t> kInvisible[] = {
    {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x0600, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x115F, 0x1160},
    {0x1680, 0x1680}, {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x206F}, {0x3000, 0x3000}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool is_invisible_code(uint32_t c) {
    if (c < 0xA0) return false;
    for (const auto& [first, last] : kInvisible)
        if (c <= last) return c >= first;
    return false;
}

// A code point shown as an escape: \xNN below U+0080 (where the byte and
// the code point are one), \uNNNN up to U+FFFF, \UNNNNNNNN beyond, so that
// U+0085 (\u0085) is told from a byte 0x85 that is no UTF-8 (\x85).
void append_escape(std::string& out, uint32_t c) {
    append_format(out, c < 0x80 ? "\\x%02X" : c <= 0xFFFF ? "\\u%04X" : "\\U%08X", c);
}

// A backslash is doubled where what follows it could be read with it as an
// escape: before x, u, U, another backslash, or what is shown escaped.
bool starts_escape(const NameUnit* next) {
    if (!next) return false;
    if (!next->valid) return true;
    const uint32_t c = next->code;
    return c == 'x' || c == 'u' || c == 'U' || c == '\\' || is_unsafe_code(c) || is_invisible_code(c);
}

}  // namespace

bool is_unsafe_code(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string terminal_text(const char* name, size_t len, const char* charset) {
    // Most names are printable ASCII in a charset that reads it as it
    // stands, shown so when no backslash in them needs doubling: no decoding
    // for them.
    Reading r(charset);
    if (name && r.ascii_as_is() && printable_ascii(name, len) && !std::memchr(name, '\\', len))
        return std::string(name, len);
    const std::vector<NameUnit> units = decode(name, len, r);
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    for (size_t i = 0; i < units.size(); ++i) {
        const NameUnit& u = units[i];
        if (!u.valid) {
            for (size_t k = 0; k < u.length; ++k) append_format(out, "\\x%02X", p[u.offset + k]);
        } else if (is_unsafe_code(u.code) || is_invisible_code(u.code)) {
            append_escape(out, u.code);
        } else if (u.code == '\\') {
            out += starts_escape(i + 1 < units.size() ? &units[i + 1] : nullptr) ? "\\\\" : "\\";
        } else {
            append_utf8(out, u.code);
        }
    }
    return out;
}

std::string json_text(const char* name, size_t len, const char* charset) {
    Reading r(charset);
    std::string out;
    for (const NameUnit& u : decode(name, len, r)) {
        uint32_t c = u.valid ? u.code : kReplacementCharacter;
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

bool file_name_is_raw(const char* charset) { return Reading(charset).raw(); }

std::string file_name_bytes(const char* name, size_t len, const char* charset) {
    Reading r(charset);
    if (r.raw()) return std::string(name, len);
    std::string out;
    for (const NameUnit& u : decode(name, len, r)) append_utf8(out, u.valid ? u.code : kReplacementCharacter);
    return out;
}

}  // namespace ulmcli
