// Strings of the installer header: zero-terminated at an offset into the
// string table, in bytes of the installer's code page or in UTF-16LE (whose
// offsets count units). A few values introduce codes: a skip (the next unit
// is literal text), a variable (two bytes of 7 bits each, or one unit holding
// both), a shell folder (folder code and table index, likewise) and a
// language string. NSIS 2 writes them as 252 to 255 (its Unicode builds as
// U+E000 to U+E003), NSIS 3 as 4, 3, 2, 1 in either width; the string table
// itself tells which (nsis_strings_decide). A variable or shell folder
// becomes a placeholder in brackets, as member names take them.
#include <cstring>

#include "installers/nsis/nsis.h"
#include "util/byte_view.h"
#include "util/names.h"

namespace {

struct CodeSet {
    uint32_t skip, var, shell, lang;
};
constexpr CodeSet kCodes2 = {252, 253, 254, 255};
constexpr CodeSet kCodes2Wide = {0xE000, 0xE001, 0xE002, 0xE003};
constexpr CodeSet kCodes3 = {4, 3, 2, 1};

const CodeSet& code_set(const nsis_state_t* st) {
    if (st->codes == NSIS_CODES_3) return kCodes3;
    return st->wide ? kCodes2Wide : kCodes2;
}

// A string buffer's answer as a module code.
int append_status(int rc) {
    return rc == STRBUF_OK ? ARCERR_OK : rc == STRBUF_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_BAD_DATA;
}

// Where decoded text goes: bytes as they are (8-bit strings), or UTF-16LE
// (UTF-16 strings, handed over in their own charset).
struct Sink {
    strbuf_t* t;
    host_ctx_t* ctx;
    bool wide;

    int byte(uint8_t b) { return append_status(strbuf_append_char(t, b, ctx)); }

    // One character of the string (a byte, or a unit of UTF-16).
    int put(uint32_t c) {
        if (!wide) return byte(static_cast<uint8_t>(c));
        int rc = byte(static_cast<uint8_t>(c));
        return rc ? rc : byte(static_cast<uint8_t>(c >> 8));
    }

    // Text of our own (placeholders, digits): ASCII.
    int text(const char* s) {
        if (!wide) return append_status(strbuf_append_str(t, s, ctx));
        for (; *s; ++s)
            if (int rc = put(static_cast<uint8_t>(*s))) return rc;
        return ARCERR_OK;
    }

    int dec(uint64_t v) {
        char d[24];
        u64_to_dec(d, sizeof d, v);
        return text(d);
    }
};

// A shell folder or a variable: the placeholder a member's path takes for it.
int put_shell(Sink& o, uint8_t folder) {
    switch (folder) {
        case 4: return o.text("[QuickLaunchDir]");
        case 36: return o.text("[WindowsDir]");
        case 37: return o.text("[SystemDir]");
        case 38: return o.text("[ProgramFilesDir]");
        default: return o.text("[UnknownShellDir]");
    }
}

int put_var(Sink& o, uint32_t index) {
    return o.text(index == 21 ? "[InstallDir]" : index == 25 ? "[TempDir]" : index == 26 ? "[PluginsDir]"
                                                                                        : "[UnknownDir]");
}

}  // namespace

int nsis_decode_string(strbuf_t* text, uint32_t offset, const nsis_state_t* st, host_ctx_t* ctx) {
    if (!text || !st || !ctx) return ARCERR_BAD_HANDLE;
    const uint64_t len = st->header_length;
    if (len > 0xFFFFFFFBu) return ARCERR_BAD_DATA;
    const uint32_t unit = nsis_unit_size(st);
    Sink o{text, ctx, st->wide != 0};
    const uint64_t at = uint64_t{offset} * unit;
    // An offset past the table is a number the installer uses as it is.
    if (at > len + 4) return o.dec(offset);
    const uint8_t* table = st->header;
    uint64_t pos = uint64_t{st->strings_offset} + at;
    if (!table || pos + 4 > len) return ARCERR_BAD_DATA;
    const CodeSet& cs = code_set(st);
    // pos + 4 <= len holds at every unit read: a code's argument (two bytes,
    // or one unit) and a surrogate's partner are inside.
    auto arg = [&](uint64_t p, uint32_t i) -> uint8_t { return table[p + unit + i]; };
    for (;;) {
        const uint32_t c = nsis_unit_at(table, pos, unit);
        if (c == 0) return ARCERR_OK;
        int rc;
        uint64_t step = 1 + 2 / unit;  // a code and its two bytes, or its one unit
        if (c == cs.skip) {
            rc = o.put(nsis_unit_at(table, pos + unit, unit));
            step = 2;
        } else if (c == cs.var) {
            rc = put_var(o, (arg(pos, 0) & 127u) | ((arg(pos, 1) & 127u) << 7));
        } else if (c == cs.shell) {
            rc = put_shell(o, arg(pos, 0));
        } else if (c == cs.lang) {
            rc = o.text("NS_LANG_CODE");
        } else {
            rc = o.put(c);
            step = 1;
        }
        if (rc) return rc;
        pos += step * unit;
        if (pos + 4 > len) return ARCERR_BAD_DATA;
    }
}

int nsis_strings_are_unicode(const nsis_state_t* st, int* unicode) {
    if (!st || !unicode || !st->header) return ARCERR_BAD_HANDLE;
    *unicode = 0;
    // The first 256 units of the string table, counted by which of their
    // bytes is zero (UTF-16 text of Latin letters has zero high bytes).
    ByteCursor c(st->header, st->header_length);
    c.seek(uint64_t{st->strings_offset} + (st->solid ? 4 : 0));
    int64_t a = 0, b = 0;
    for (uint32_t units = 0; units < 256 && c.remaining() >= 2; ++units) {
        const uint32_t u = c.u16le();
        if (u >= 0xE000 && u <= 0xE002) {
            if (c.remaining() < 2) break;
            ++a;
            c.skip(2);
            continue;
        }
        if ((u >> 8) == 0) ++a;
        else if ((u & 0xFF) == 0) ++b;
    }
    *unicode = a > 3 * b + 16 ? 1 : 0;
    return ARCERR_OK;
}

void nsis_strings_decide(nsis_state_t* st) {
    if (!st || !st->header) return;
    int unicode = 0;
    st->wide = nsis_strings_are_unicode(st, &unicode) == ARCERR_OK && unicode ? 1 : 0;
    st->codes = NSIS_CODES_2;
    // The string table ends where the language tables begin (the header's
    // word at 36), which hold binary numbers; without a usable word, at the
    // header's end.
    uint64_t end = st->header_length;
    if (st->header_length >= 40) {
        ByteCursor w(st->header + 36, 4);
        const uint32_t tables = w.u32le();
        if (tables > st->strings_offset && tables <= st->header_length) end = tables;
    }
    // Read with NSIS 2's codes, whose arguments may hold any byte, NSIS 2's
    // text never holds the values 1 to 4; NSIS 3 writes one at every variable.
    const CodeSet& two = st->wide ? kCodes2Wide : kCodes2;
    const uint32_t unit = nsis_unit_size(st);
    ByteCursor c(st->header, end);
    c.seek(st->strings_offset);
    while (c.remaining() >= unit) {
        const uint32_t u = unit == 2 ? c.u16le() : c.u8();
        if (u >= 1 && u <= 4) {
            st->codes = NSIS_CODES_3;
            return;
        }
        if (u == two.skip) c.skip(unit);
        else if (u == two.var || u == two.shell || u == two.lang) c.skip(2);
    }
}
