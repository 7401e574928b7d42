// The values of a normalised header block: each field the readers use read
// from the start of its line, then its parameters; RFC 2231 parameters
// (name*, filename*, boundary*, in sections, with a charset) put together
// behind the copy. A value given twice keeps the first, but for a second
// boundary that occurs close behind the block.
#include "mail/mail_text.h"
#include "mail/mime/mime_parse.h"
#include "util/file_search.h"
#include "util/hex.h"

namespace {

// A later boundary replaces the first only when it occurs this close behind.
constexpr uint64_t kBoundaryLookahead = 8192;
// Sections of one RFC 2231 parameter that are put together; the rest of a
// longer value is left off.
constexpr uint32_t kMaxSections = 64;

bool at_field(const char* copy, uint64_t len, uint64_t i, const char* name) {
    return (i == 0 || mail_is_break(static_cast<uint8_t>(copy[i - 1]))) &&
           mime_starts_nocase(copy + i, len - i, name);
}

// Reads the parameters after a field's value; answers where the field ends.
template <class OnParam>
uint64_t read_params(const char* copy, uint64_t len, uint64_t i, bool* stop, OnParam on_param) {
    while (i < len) {
        const uint8_t c = static_cast<uint8_t>(copy[i]);
        if (c == 0) {
            *stop = true;
            return i;
        }
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') {
            ++i;
            continue;
        }
        if (i > 0 && mail_is_break(static_cast<uint8_t>(copy[i - 1]))) return i;
        const uint64_t used = on_param(i);
        i += used ? used : 1;
    }
    return i;
}

// One RFC 2231 parameter ("name*=", "name*0=", "name*1*=", ...) by its
// sections; an extended section (a '*' before its '=') holds percent
// escapes, and the first one starts with the charset and the language.
struct Sections {
    mime_value_t part[kMaxSections];
    bool extended[kMaxSections];
};

// Reads the RFC 2231 form behind a parameter's name at text (avail bytes):
// answers the bytes it takes, 0 when the name is not followed by '*'.
uint32_t read_section(Sections* s, const char* text, uint32_t avail) {
    if (avail == 0 || text[0] != '*') return 0;
    uint32_t i = 1, number = 0;
    bool numbered = false;
    while (i < avail && text[i] >= '0' && text[i] <= '9') {
        if (number < kMaxSections) number = number * 10 + static_cast<uint32_t>(text[i] - '0');
        numbered = true;
        ++i;
    }
    bool extended = !numbered;
    if (numbered && i < avail && text[i] == '*') {
        extended = true;
        ++i;
    }
    mime_value_t v{nullptr, 0};
    const uint32_t used = mime_get_param_value(&v, avail - i, text + i);
    if (!used) return i;
    // A quoted section keeps its blanks up to the quotes: the sections are
    // joined as written ("long " and "name.bin", or "long" and " name.bin").
    if (v.text) {
        const char* b = v.text;
        while (b > text + i && (b[-1] == ' ' || b[-1] == '\t')) --b;
        if (b < v.text && b > text + i && b[-1] == '"') {
            v.length += static_cast<uint32_t>(v.text - b);
            v.text = b;
        }
    }
    const char* after = v.text ? v.text + v.length : nullptr;
    if (after && v.text > text + i && v.text[-1] == '"') {
        uint32_t k = 0;
        while (after + k < text + avail && after[k] == ' ') ++k;
        if (after + k < text + avail && after[k] == '"') v.length += k;
    }
    if (number < kMaxSections && !s->part[number].text) {
        s->part[number] = v;
        s->extended[number] = extended;
    }
    return i + used;
}

// Puts the sections together, from section 0 up to the first one missing,
// at out (room for their bytes): *value and *charset get the result, which
// is empty when there is no section 0.
uint64_t join_sections(const Sections& s, char* out, mime_value_t* value, mime_value_t* charset) {
    uint64_t o = 0;
    for (uint32_t k = 0; k < kMaxSections && s.part[k].text; ++k) {
        const char* t = s.part[k].text;
        const uint32_t n = s.part[k].length;
        uint32_t j = 0;
        if (k == 0 && s.extended[0]) {
            // charset ' language ' value
            const void* q1 = std::memchr(t, '\'', n);
            const uint32_t a = q1 ? static_cast<uint32_t>(static_cast<const char*>(q1) - t) : n;
            const void* q2 = a < n ? std::memchr(t + a + 1, '\'', n - a - 1) : nullptr;
            if (q2) {
                *charset = {t, a};
                j = static_cast<uint32_t>(static_cast<const char*>(q2) - t) + 1;
            }
        }
        while (j < n) {
            const int hi = j + 2 < n ? hex_digit_value(static_cast<uint8_t>(t[j + 1])) : -1;
            const int lo = j + 2 < n ? hex_digit_value(static_cast<uint8_t>(t[j + 2])) : -1;
            if (s.extended[k] && t[j] == '%' && hi >= 0 && lo >= 0) {
                out[o++] = static_cast<char>(hi * 16 + lo);
                j += 3;
            } else {
                out[o++] = t[j++];
            }
        }
    }
    if (o) *value = {out, static_cast<uint32_t>(o)};
    return o;
}

// A quoted value's quoted pairs become the bytes they quote, in place.
void unquote_pairs(const char* copy, mime_value_t* v) {
    if (!v->text || v->length == 0 || v->text <= copy || v->text[-1] != '"') return;
    char* t = const_cast<char*>(v->text);
    uint32_t o = 0;
    for (uint32_t i = 0; i < v->length; ++i) {
        if (t[i] == '\\' && i + 1 < v->length) ++i;
        t[o++] = t[i];
    }
    v->length = o;
}

// The RFC 2231 forms of the three parameters the readers use.
struct Extended {
    Sections boundary{}, name{}, filename{};
};

// The Content-Type parameters at i: the boundary (a second one is taken
// only when it occurs close behind the block) and the name.
uint64_t read_type_params(const char* copy, uint64_t len, uint64_t i, bool* stop, mime_header_rec_t* rec,
                          Extended* ext, MimeTwice* twice, MailInput* f, host_ctx_t* ctx) {
    auto avail = [&](uint64_t k) { return static_cast<uint32_t>(len - k); };
    return read_params(copy, len, i, stop, [&](uint64_t k) -> uint64_t {
        const char c = copy[k];
        if ((c == 'b' || c == 'B') && mime_starts_nocase(copy + k, len - k, "boundary")) {
            if (const uint32_t u = read_section(&ext->boundary, copy + k + 8, avail(k + 8))) return 8 + u;
            mime_value_t v{nullptr, 0};
            const uint32_t u = mime_get_param_value(&v, avail(k + 8), copy + k + 8);
            if (!u) return 8;
            if (!rec->boundary.text) {
                rec->boundary = v;
            } else {
                *twice = MimeTwice::Boundary;
                if (v.length > 0 && v.length <= 1023) {
                    uint64_t hit = 0;
                    if (file_search_from(f->file, f->tell(), v.text, v.length, kBoundaryLookahead, &hit, ctx) == 1)
                        rec->boundary = v;
                }
            }
            return 8 + u;
        }
        if ((c == 'n' || c == 'N') && mime_starts_nocase(copy + k, len - k, "name")) {
            if (const uint32_t u = read_section(&ext->name, copy + k + 4, avail(k + 4))) return 4 + u;
            const uint32_t u = mime_get_param_value(&rec->name, avail(k + 4), copy + k + 4);
            return 4 + u;
        }
        return 0;
    });
}

// The Content-Disposition parameters at i: the filename.
uint64_t read_disposition_params(const char* copy, uint64_t len, uint64_t i, bool* stop, mime_header_rec_t* rec,
                                 Extended* ext) {
    return read_params(copy, len, i, stop, [&](uint64_t k) -> uint64_t {
        const char c = copy[k];
        if ((c == 'f' || c == 'F') && mime_starts_nocase(copy + k, len - k, "filename")) {
            const auto avail = static_cast<uint32_t>(len - k - 8);
            if (const uint32_t u = read_section(&ext->filename, copy + k + 8, avail)) return 8 + u;
            const uint32_t u = mime_get_param_value(&rec->filename, avail, copy + k + 8);
            return 8 + u;
        }
        return 0;
    });
}

// A field whose whole value is one of the record's values: Content-Location,
// MIME-Version, X-pmuue, Content-MD5.
struct PlainField {
    const char* name;
    mime_value_t mime_header_rec_t::*slot;
};
constexpr PlainField kPlainFields[] = {
    {"Content-Location", &mime_header_rec_t::content_location},
    {"MIME-Version", &mime_header_rec_t::mime_version},
    {"X-pmuue", &mime_header_rec_t::x_pmuue},
    {"Content-MD5", &mime_header_rec_t::content_md5},
};

// Picks the record's values from the normalised block.
void pick_values(const char* copy, uint64_t len, mime_header_rec_t* rec, Extended* ext, MimeTwice* twice,
                 MailInput* f, host_ctx_t* ctx) {
    auto avail = [&](uint64_t i) { return static_cast<uint32_t>(len - i); };
    bool stop = false;
    for (uint64_t i = 0; i < len && !stop;) {
        if (copy[i] == 0) break;
        if (at_field(copy, len, i, "Content-Type")) {
            i += 12;
            const uint32_t used = mime_get_param_value(&rec->content_type, avail(i), copy + i);
            if (!used) continue;
            i = read_type_params(copy, len, i + used, &stop, rec, ext, twice, f, ctx);
            continue;
        }
        if (at_field(copy, len, i, "Content-Transfer-Encoding")) {
            i += 25;
            mime_value_t v{nullptr, 0};
            const uint32_t used = mime_get_param_value(&v, avail(i), copy + i);
            if (used) {
                if (!rec->transfer_encoding.text || rec->transfer_encoding.length == 0) rec->transfer_encoding = v;
                else *twice = MimeTwice::Encoding;
            }
            i += used ? used : 1;
            continue;
        }
        const PlainField* plain = nullptr;
        for (const PlainField& pf : kPlainFields)
            if (!plain && at_field(copy, len, i, pf.name)) plain = &pf;
        if (plain) {
            i += std::strlen(plain->name);
            const uint32_t used = mime_get_param_value(&(rec->*plain->slot), avail(i), copy + i);
            i += used ? used : 1;
            continue;
        }
        if (at_field(copy, len, i, "Content-Disposition")) {
            i += 19;
            const uint32_t used = mime_get_param_value(&rec->content_disposition, avail(i), copy + i);
            if (!used) continue;
            i = read_disposition_params(copy, len, i + used, &stop, rec, ext);
            continue;
        }
        ++i;
    }
}

// A parameter given only in its RFC 2231 form takes the joined value (and
// its charset), written at out; a plain one beside it comes first, as
// Python's email and munpack read it. Answers the bytes used at out.
uint64_t take_extended(const Sections& s, mime_value_t* slot, mime_value_t* charset, char* out) {
    if (slot->text && slot->length) return 0;
    mime_value_t value{nullptr, 0}, cs{nullptr, 0};
    const uint64_t used = join_sections(s, out, &value, &cs);
    if (!value.text) return 0;
    *slot = value;
    if (charset) *charset = cs;
    return used;
}

}  // namespace

uint32_t mime_get_param_value(mime_value_t* slot, uint32_t avail, const char* text) {
    if (!slot || !text) return 0;
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    uint32_t i = 0;
    while (i < avail && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i >= avail || (t[i] != ':' && t[i] != '=')) return 0;
    ++i;
    bool quoted = false;
    uint8_t last = 0;
    while (i < avail && (t[i] == '\t' || t[i] == ' ' || t[i] == '"')) last = t[i++];
    if (i >= avail) return avail;
    quoted = last == '"';
    if (avail - i >= 6 && std::memcmp(t + i, "&quot;", 6) == 0) {
        i += 6;
        quoted = true;
    }
    const uint32_t start = i;
    while (i < avail) {
        const uint8_t c = t[i];
        if (c == 0 || c == '\n' || c == '\r') break;
        if (!quoted && (c == '\t' || c == ';')) break;
        // Inside quotes a backslash quotes the byte after it.
        if (quoted && c == '\\' && i + 1 < avail && t[i + 1] != 0 && !mail_is_break(t[i + 1])) {
            i += 2;
            continue;
        }
        if (c == '"' && (quoted || i < 2 || t[i - 1] != '\\' || t[i - 2] != '\\')) break;
        ++i;
    }
    uint32_t end = i;
    while (end > start && t[end - 1] == ' ') --end;
    if (!quoted)
        while (end > start && t[end - 1] == '"') --end;
    if (end - start >= 6 && std::memcmp(t + end - 6, "&quot;", 6) == 0) end -= 6;
    if (!slot->text || slot->length == 0) {
        slot->text = text + start;
        slot->length = end - start;
    }
    return end;
}

void mime_pick_values(char* copy, uint64_t len, mime_header_rec_t* rec, MimeTwice* twice, MailInput* f,
                      host_ctx_t* ctx) {
    Extended ext;
    pick_values(copy, len, rec, &ext, twice, f, ctx);
    unquote_pairs(copy, &rec->name);
    unquote_pairs(copy, &rec->filename);
    char* joined = copy + len + 1;
    joined += take_extended(ext.name, &rec->name, &rec->name_charset, joined);
    joined += take_extended(ext.filename, &rec->filename, &rec->filename_charset, joined);
    take_extended(ext.boundary, &rec->boundary, nullptr, joined);
}
