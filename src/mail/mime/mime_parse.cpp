// Cutting one header block out of the file and picking its values.
//
// The block is found line by line in at most 32 KiB of the reader's window
// (or up to the next delimiter line when a boundary is known): it opens at the first field
// line that counts (Received, From, Date, To, Subject, Content-*), is
// confirmed by a Content-Type or Content-Transfer-Encoding field, a third
// field or a known boundary, and ends at the first run of line breaks longer
// than the block's own line break. The block is then normalised into a copy
// (comments dropped, folded lines joined) and the values are read from it.
#include <cstring>

#include "mail/mime/mime_boundary.h"
#include "mail/mime/mime_headers.h"
#include "util/file_search.h"
#include "mail/mail_text.h"

namespace {

constexpr uint64_t kWindow = 32768;
// A later boundary replaces the first only when it occurs this close behind.
constexpr uint64_t kBoundaryLookahead = 8192;
// A blank this far into a line before its ':' makes it no field line.
constexpr uint64_t kFieldColumn = 15;

bool is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_nocase(const uint8_t* p, uint64_t n, const char* s) {
    const uint64_t k = std::strlen(s);
    return n >= k && mime_equal_nocase(p, s, k);
}

enum class Field { None, First, Plain, Strong };

// How a field line counts toward the block.
Field classify(const uint8_t* p, uint64_t len) {
    if (len == 0) return Field::None;
    switch (p[0] | 0x20) {
        case 'r': return len >= 10 && starts_nocase(p, len, "Received:") ? Field::First : Field::None;
        case 'f': return len >= 6 && starts_nocase(p, len, "From:") ? Field::Plain : Field::None;
        case 'd': return len >= 6 && starts_nocase(p, len, "Date:") ? Field::Plain : Field::None;
        case 't': return len >= 4 && starts_nocase(p, len, "To:") ? Field::Plain : Field::None;
        case 's': return len >= 9 && starts_nocase(p, len, "Subject:") ? Field::Plain : Field::None;
        case 'c':
            if (len >= 21 && starts_nocase(p, len, "Content-Disposition:")) return Field::Plain;
            if (len >= 14 && (starts_nocase(p, len, "Content-Type:") || starts_nocase(p, len, "Content-Type :")))
                return Field::Strong;
            if (len >= 27 && starts_nocase(p, len, "Content-Transfer-Encoding:")) return Field::Strong;
            return Field::None;
        default: return Field::None;
    }
}

// A line with a ':' before its break and no blank at column 15 or later
// before that ':'.
bool is_field_line(const uint8_t* p, uint64_t len) {
    if (starts_nocase(p, len, "Content-Type :")) return true;
    for (uint64_t i = 0; i < len; ++i) {
        if (p[i] == ':') return true;
        if ((p[i] == ' ' || p[i] == '\t') && i >= kFieldColumn) return false;
    }
    return false;
}

// Finds the block in w[0..n): its start and end, or false.
bool find_block(const uint8_t* w, uint64_t n, bool boundary_given, uint64_t* b_start, uint64_t* b_end) {
    uint64_t pos = 0, fields = 0;
    bool open = false, confirmed = boundary_given;
    uint32_t pat_lf = 0, pat_cr = 0;
    // The first of the field lines that run, without a blank line or a line
    // of text between them, up to the current line: the fields of a block
    // are a set, so one that stands before the line that opens the block
    // (Content-MD5 ahead of Content-Type, as mime-construct writes it)
    // belongs to the block too.
    uint64_t run_start = 0;
    bool in_run = false;
    while (pos < n) {
        const uint64_t before = pos;
        uint8_t last = 0;
        uint32_t skipped_lf = 0, skipped_cr = 0;
        while (pos < n && (w[pos] == '\t' || mail_is_break(w[pos]))) {
            skipped_lf += w[pos] == '\n';
            skipped_cr += w[pos] == '\r';
            last = w[pos++];
        }
        if (pos >= n) return false;
        if (skipped_lf >= 2 || (skipped_lf == 0 && skipped_cr >= 2)) in_run = false;
        const uint64_t first = pos;
        uint64_t end = pos;
        if (last == '\t') {
            while (end < n && w[end] != '\t' && !mail_is_break(w[end])) ++end;
        } else {
            while (end < n && !mail_is_break(w[end])) ++end;
            const bool field = is_field_line(w + first, end - first);
            if (field && !in_run) {
                in_run = true;
                run_start = first;
            } else if (!field && w[first] != ' ') {
                in_run = false;  // a folded line (leading blank) goes on with its field
            }
            if (field) {
                const Field kind = classify(w + first, end - first);
                const bool counts = kind == Field::Plain || kind == Field::Strong || (kind == Field::First && fields == 0);
                if (counts) {
                    ++fields;
                    if (!open) {
                        open = true;
                        *b_start = run_start;
                        for (uint64_t k = end; k < n && (mail_is_break(w[k]) || w[k] == '\t'); ++k) {
                            pat_lf += w[k] == '\n';
                            pat_cr += w[k] == '\r';
                        }
                    }
                    if (kind == Field::Strong || fields >= 3) confirmed = true;
                }
            }
        }
        if (end == before) return false;  // no progress
        pos = end;
        if (!open || !confirmed) continue;
        // The run of blanks and line breaks after the line.
        uint32_t lf = 0, cr = 0;
        uint8_t last_blank = 0;
        uint64_t k = end;
        while (k < n && (w[k] == '\t' || w[k] == ' ' || mail_is_break(w[k]))) {
            lf += w[k] == '\n';
            cr += w[k] == '\r';
            last_blank = w[k];
            ++k;
        }
        bool ends;
        if (fields >= 2) {
            ends = lf > pat_lf || (lf == 0 && cr >= 2 && cr > pat_cr);
        } else if (last_blank == '\t') {
            ends = lf >= 2 && cr >= 2;
        } else {
            ends = lf > 1 || (lf == 0 && cr > 1);
        }
        if (ends) {
            *b_end = k;
            return true;
        }
    }
    return false;
}

// The length of the blank line (its line break: LF, CR, CR LF or LF CR)
// that w starts with, 0 when w starts with anything else.
uint64_t blank_line_at(const uint8_t* w, uint64_t n) {
    if (n == 0 || !mail_is_break(w[0])) return 0;
    return n > 1 && mail_is_break(w[1]) && w[1] != w[0] ? 2 : 1;
}

// Normalises the block into out (room for len bytes); answers the length.
uint64_t normalise(const uint8_t* in, uint64_t len, uint8_t* out) {
    uint64_t o = 0, i = 0;
    bool line_start = true, content = false;
    auto skip_comment = [&]() {
        int depth = 0;
        while (i < len) {
            const uint8_t c = in[i++];
            if (c == '(') ++depth;
            else if (c == ')' && --depth == 0) return;
        }
    };
    auto ends_in_boundary = [&]() { return o >= 8 && mime_equal_nocase(out + o - 8, "boundary", 8); };
    while (i < len) {
        const uint8_t c = in[i];
        if (line_start) {
            if (c == 'C' || c == 'c') content = true;
            else if (is_letter(c)) content = false;
            if ((c == ' ' || c == '\t') && i > 0) {
                // A folded line: it continues the previous one when it holds
                // more than blanks.
                uint64_t k = i;
                while (k < len && (in[k] == ' ' || in[k] == '\t')) ++k;
                if (k < len && !mail_is_break(in[k]))
                    while (o > 0 && mail_is_break(out[o - 1])) --o;
            }
        }
        if (c == '(' && (line_start || content)) {
            skip_comment();
            line_start = false;
            continue;
        }
        if (content && c == 'n' && len - i >= 4 && std::memcmp(in + i, "name", 4) == 0) {
            // A name and its value are copied as written, so parentheses in a
            // quoted name survive.
            std::memcpy(out + o, "name", 4);
            o += 4;
            i += 4;
            while (i < len && in[i] != '=' && in[i] != ';' && !mail_is_break(in[i])) out[o++] = in[i++];
            if (i < len && in[i] == '=') {
                out[o++] = in[i++];
                while (i < len && (in[i] == ' ' || in[i] == '\t')) out[o++] = in[i++];
                if (i < len && in[i] == '"') {
                    out[o++] = in[i++];
                    while (i < len && in[i] != '"' && !mail_is_break(in[i])) out[o++] = in[i++];
                    if (i < len && in[i] == '"') out[o++] = in[i++];
                }
            }
            line_start = false;
            continue;
        }
        out[o++] = c;
        ++i;
        line_start = mail_is_break(c);
        if (content && ends_in_boundary()) {
            uint64_t k = i;
            while (k < len && in[k] != '=' && !mail_is_break(in[k])) ++k;
            if (k >= len || in[k] != '=') continue;
            i = k;
            out[o++] = in[i++];
            for (;;) {
                if (i < len && (in[i] == '\t' || in[i] == ' ' || mail_is_break(in[i]))) {
                    ++i;
                } else if (i < len && in[i] == '(') {
                    skip_comment();
                } else {
                    break;
                }
            }
            const uint64_t value = o;
            while (i < len && in[i] != 0 && !mail_is_break(in[i]) && in[i] != ';') out[o++] = in[i++];
            // A comment at the end of the value goes too.
            uint64_t e = o;
            while (e > value && (out[e - 1] == ' ' || out[e - 1] == '\t')) --e;
            if (e > value && out[e - 1] == ')') {
                int depth = 0;
                uint64_t k2 = e;
                while (k2 > value) {
                    --k2;
                    if (out[k2] == ')') ++depth;
                    else if (out[k2] == '(' && --depth == 0) break;
                }
                if (depth == 0 && out[k2] == '(') {
                    while (k2 > value && (out[k2 - 1] == ' ' || out[k2 - 1] == '\t')) --k2;
                    o = k2;
                }
            }
            line_start = false;
        }
    }
    return o;
}

bool at_field(const char* copy, uint64_t len, uint64_t i, const char* name) {
    return (i == 0 || mail_is_break(static_cast<uint8_t>(copy[i - 1]))) &&
           starts_nocase(reinterpret_cast<const uint8_t*>(copy + i), len - i, name);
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

// How much of the window the block may take from s: up to the next
// delimiter line of the boundary, when one follows within the window (then
// *found), else the whole window. The input is left at s.
uint64_t block_span(MailInput* f, int64_t s, const char* boundary, bool* found) {
    uint64_t span = kWindow;
    *found = false;
    if (!boundary || !boundary[0]) return span;
    int64_t at = -1;
    if (mime_find_boundary(f, boundary, MIME_AT_HYPHENS, &at) != 0 && at >= s) {
        *found = true;
        const uint64_t d = static_cast<uint64_t>(at - s);
        if (d > 0 && d < kWindow) span = d;
    }
    f->seek(static_cast<uint64_t>(s));
    return span;
}

// The Content-Type parameters at i: the boundary (a second one is taken
// only when it occurs close behind the block) and the name.
uint64_t read_type_params(const char* copy, uint64_t len, uint64_t i, bool* stop, mime_header_rec_t* rec,
                          uint32_t* status, MailInput* f, host_ctx_t* ctx) {
    auto avail = [&](uint64_t k) { return static_cast<uint32_t>(len - k); };
    return read_params(copy, len, i, stop, [&](uint64_t k) -> uint64_t {
        const char c = copy[k];
        if ((c == 'b' || c == 'B') && starts_nocase(reinterpret_cast<const uint8_t*>(copy + k), len - k, "boundary")) {
            mime_value_t v{nullptr, 0};
            const uint32_t u = mime_get_param_value(&v, avail(k + 8), copy + k + 8);
            if (!u) return 8;
            if (!rec->boundary.text) {
                rec->boundary = v;
            } else {
                *status = MIME_WARN_BOUNDARIES;
                if (v.length > 0 && v.length <= 1023) {
                    const int64_t hit = file_search_from(f->file, f->tell(), v.text, v.length,
                                                         kBoundaryLookahead, ctx);
                    if (hit >= 0) rec->boundary = v;
                }
            }
            return 8 + u;
        }
        if ((c == 'n' || c == 'N') && starts_nocase(reinterpret_cast<const uint8_t*>(copy + k), len - k, "name")) {
            const uint32_t u = mime_get_param_value(&rec->name, avail(k + 4), copy + k + 4);
            return 4 + u;
        }
        return 0;
    });
}

// The Content-Disposition parameters at i: the filename.
uint64_t read_disposition_params(const char* copy, uint64_t len, uint64_t i, bool* stop, mime_header_rec_t* rec) {
    return read_params(copy, len, i, stop, [&](uint64_t k) -> uint64_t {
        const char c = copy[k];
        if ((c == 'f' || c == 'F') && starts_nocase(reinterpret_cast<const uint8_t*>(copy + k), len - k, "filename")) {
            const uint32_t u = mime_get_param_value(&rec->filename, static_cast<uint32_t>(len - k - 8), copy + k + 8);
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
void pick_values(const char* copy, uint64_t len, mime_header_rec_t* rec, uint32_t* status, MailInput* f,
                 host_ctx_t* ctx) {
    auto avail = [&](uint64_t i) { return static_cast<uint32_t>(len - i); };
    bool stop = false;
    for (uint64_t i = 0; i < len && !stop;) {
        if (copy[i] == 0) break;
        if (at_field(copy, len, i, "Content-Type")) {
            i += 12;
            const uint32_t used = mime_get_param_value(&rec->content_type, avail(i), copy + i);
            if (!used) continue;
            i = read_type_params(copy, len, i + used, &stop, rec, status, f, ctx);
            continue;
        }
        if (at_field(copy, len, i, "Content-Transfer-Encoding")) {
            i += 25;
            mime_value_t v{nullptr, 0};
            const uint32_t used = mime_get_param_value(&v, avail(i), copy + i);
            if (used) {
                if (!rec->transfer_encoding.text || rec->transfer_encoding.length == 0) rec->transfer_encoding = v;
                else *status = MIME_WARN_ENCODINGS;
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
            i = read_disposition_params(copy, len, i + used, &stop, rec);
            continue;
        }
        ++i;
    }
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
        if (c == '"' && (i < 2 || t[i - 1] != '\\' || t[i - 2] != '\\')) break;
        ++i;
    }
    uint32_t end = i;
    while (end > start && t[end - 1] == ' ') --end;
    while (end > start && t[end - 1] == '"') --end;
    if (end - start >= 6 && std::memcmp(t + end - 6, "&quot;", 6) == 0) end -= 6;
    if (!slot->text || slot->length == 0) {
        slot->text = text + start;
        slot->length = end - start;
    }
    return end;
}

char* mime_parse_headers(host_ctx_t* ctx, MailInput* f, mime_header_rec_t* rec, uint32_t* header_len,
                         uint32_t* status, const char* boundary) {
    uint32_t dummy_status = 0, dummy_len = 0;
    if (!status) status = &dummy_status;
    if (!header_len) header_len = &dummy_len;
    *header_len = 0;
    std::memset(rec, 0, sizeof *rec);
    *status = MIME_OK;
    const int64_t s = f->tell();
    if (s < 0) {
        *status = MIME_NOTHING;
        return nullptr;
    }
    bool boundary_found = false;
    const uint64_t span = block_span(f, s, boundary, &boundary_found);
    uint64_t n = 0;
    const uint8_t* w = f->view(static_cast<uint64_t>(s), span, &n);
    if (!w) {
        *status = MIME_NO_MEMORY;
        return nullptr;
    }
    f->seek(static_cast<uint64_t>(s) + n);
    uint64_t b_start = 0, b_end = 0;
    if (!find_block(w, n, boundary && boundary[0], &b_start, &b_end)) {
        if (boundary_found) {
            // No header fields: the part's body starts after the blank line
            // that ends its (empty) header, when the delimiter line is
            // followed at once by one.
            f->seek(static_cast<uint64_t>(s) + blank_line_at(w, n));
            return nullptr;
        }
        *status = MIME_NOTHING;
        return nullptr;
    }
    f->seek(static_cast<uint64_t>(s) + b_end);
    const uint64_t blen = b_end - b_start;
    // Normalising never lengthens the block; one more byte for a terminator.
    auto* copy = static_cast<char*>(host_calloc(1, blen + 1, ctx));
    if (!copy) {
        *status = MIME_NO_MEMORY;
        return nullptr;
    }
    const uint64_t len = normalise(w + b_start, blen, reinterpret_cast<uint8_t*>(copy));
    *header_len = static_cast<uint32_t>(len);
    pick_values(copy, len, rec, status, f, ctx);
    return copy;
}
