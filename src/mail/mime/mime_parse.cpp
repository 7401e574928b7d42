// Cutting one header block out of the file and picking its values.
//
// The block is found line by line, through the reader's window a piece at
// a time (up to the next delimiter line when a boundary is known): it opens
// at the first field line that counts (Received, From, Date, To, Subject,
// Content-*) and ends at the first run of line breaks longer than the
// block's own line break, its first empty line, whatever follows. A header
// has no size limit; only the fields the readers use (Content-*,
// MIME-Version, X-pmuue, each with its continuation lines) are copied out
// of it, normalised (comments dropped, folded lines joined), and the values
// are read from that copy. RFC 2231 parameters (name*, filename*,
// boundary*, in sections, with a charset) are put together behind it.
#include <cstring>

#include "mail/mime/mime_boundary.h"
#include "mail/mime/mime_headers.h"
#include "util/file_search.h"
#include "util/hex.h"
#include "mail/mail_text.h"

namespace {

// A later boundary replaces the first only when it occurs this close behind.
constexpr uint64_t kBoundaryLookahead = 8192;
// A blank this far into a line before its ':' makes it no field line.
constexpr uint64_t kFieldColumn = 15;
// The most bytes of used fields one block keeps; a header holds a few
// hundred. Lines past it are passed over, the block still ends where it ends.
constexpr uint64_t kKeptMax = 1u << 20;
// Sections of one RFC 2231 parameter that are put together; the rest of a
// longer value is left off.
constexpr uint32_t kMaxSections = 64;

bool is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_nocase(const uint8_t* p, uint64_t n, const char* s) {
    const uint64_t k = std::strlen(s);
    return n >= k && mime_equal_nocase(p, s, k);
}

// A stretch of the file from base, n bytes long, read byte by byte through
// the reader's window, which is moved on a piece at a time: a header block
// may be far larger than the window.
class Stretch {
public:
    Stretch(MailInput* f, uint64_t base, uint64_t n) : f_(f), base_(base), n_(n) {}
    uint64_t size() const { return n_; }
    // The byte at k (below size()); 0 where the file gives none.
    uint8_t operator[](uint64_t k) {
        if (k - at_ >= len_) load(k);
        return k - at_ < len_ ? p_[k - at_] : 0;
    }
    // Up to `want` bytes from k into out; answers how many.
    uint64_t copy(uint64_t k, uint64_t want, uint8_t* out) {
        uint64_t done = 0;
        while (done < want) {
            if (k + done - at_ >= len_) load(k + done);
            if (k + done - at_ >= len_) break;
            const uint64_t have = len_ - (k + done - at_);
            const uint64_t take = have < want - done ? have : want - done;
            std::memcpy(out + done, p_ + (k + done - at_), take);
            done += take;
        }
        return done;
    }

private:
    // A modest piece: what the window holds already serves (the search for
    // the delimiter line has just read these bytes), where asking for a whole
    // window's worth would read it again.
    static constexpr uint64_t kPiece = 4096;
    void load(uint64_t k) {
        uint64_t got = 0;
        const uint64_t want = k >= n_ ? 0 : n_ - k < kPiece ? n_ - k : kPiece;
        p_ = f_->view(base_ + k, want, &got);
        at_ = k;
        len_ = p_ ? got : 0;
    }
    MailInput* f_;
    uint64_t base_, n_;
    const uint8_t* p_ = nullptr;
    uint64_t at_ = 0, len_ = 0;
};

enum class Field { None, First, Plain, Strong };

// How a field line counts toward the block; its name is enough (the value
// may stand on the continuation lines).
Field classify(const uint8_t* p, uint64_t len) {
    if (len == 0) return Field::None;
    switch (p[0] | 0x20) {
        case 'r': return starts_nocase(p, len, "Received:") ? Field::First : Field::None;
        case 'f': return starts_nocase(p, len, "From:") ? Field::Plain : Field::None;
        case 'd': return starts_nocase(p, len, "Date:") ? Field::Plain : Field::None;
        case 't': return starts_nocase(p, len, "To:") ? Field::Plain : Field::None;
        case 's': return starts_nocase(p, len, "Subject:") ? Field::Plain : Field::None;
        case 'c':
            if (starts_nocase(p, len, "Content-Disposition:")) return Field::Plain;
            if (starts_nocase(p, len, "Content-Type:") || starts_nocase(p, len, "Content-Type :")) return Field::Strong;
            if (starts_nocase(p, len, "Content-Transfer-Encoding:")) return Field::Strong;
            return Field::None;
        default: return Field::None;
    }
}

// The first bytes of a line, enough for the names above.
constexpr uint64_t kNameBytes = 32;

// A line with a ':' before its break and no blank at column 15 or later
// before that ':'.
bool is_field_line(Stretch& w, uint64_t first, uint64_t end) {
    uint8_t head[kNameBytes];
    const uint64_t n = w.copy(first, end - first < kNameBytes ? end - first : kNameBytes, head);
    if (starts_nocase(head, n, "Content-Type :")) return true;
    for (uint64_t i = first; i < end; ++i) {
        const uint8_t c = w[i];
        if (c == ':') return true;
        if ((c == ' ' || c == '\t') && i - first >= kFieldColumn) return false;
    }
    return false;
}

// Where the body starts in the run of blanks and line breaks [from, to)
// that ended a block: behind the first empty line of the run (a line of
// line breaks only; the line the run starts in ends first), so that the
// empty lines after it are the body's own, as RFC 5322 reads a message and
// Python's email gives it. A run whose lines all hold blanks (folded lines
// of nothing, to a reader) has none: the body starts behind the run.
uint64_t after_empty_line(Stretch& w, uint64_t from, uint64_t to) {
    bool lf = false;
    for (uint64_t k = from; k < to && !lf; ++k) lf = w[k] == '\n';
    const uint8_t ends_line = lf ? '\n' : '\r';
    uint64_t k = from;
    while (k < to && w[k] != ends_line) ++k;  // the end of the block's last line
    while (k < to) {
        ++k;
        bool blank = false;
        while (k < to && w[k] != ends_line) blank |= !mail_is_break(w[k++]);
        if (k >= to) break;
        if (!blank) return k + 1;
    }
    return to;
}

// Finds the block in w: its start and end, or false. A part header (a
// boundary given) starts where w does; when it runs to the end of w, which
// stops at the next delimiter line (at_delimiter), the part has no body.
// A message's header that runs to the end of w, which is the end of the
// file (to_end), is a message of header lines only: RFC 5322 allows one,
// and its body is empty (or starts at the first line of text in it, as
// Python's email reads one). *whole tells whether the block held only
// fields (else a damaged header ran on over its body, up to that line or an
// empty line).
bool find_block(Stretch& w, bool part_header, bool at_delimiter, bool to_end, uint64_t* b_start, uint64_t* b_end,
                bool* whole) {
    const uint64_t n = w.size();
    uint64_t pos = 0, fields = 0;
    bool open = false;
    uint32_t pat_lf = 0, pat_cr = 0;
    // The first of the field lines that run, without a blank line or a line
    // of text between them, up to the current line: the fields of a block
    // are a set, so one that stands before the line that opens the block
    // (Content-MD5 ahead of Content-Type, as mime-construct writes it)
    // belongs to the block too.
    uint64_t run_start = 0;
    bool in_run = false, only_fields = true;
    // The first line of text in an open block.
    uint64_t first_text = n;
    *whole = true;
    // A block that no field of the list opened (a part header of other
    // fields: MIME-Version alone, its type text/plain by RFC 2045's
    // default) is one only when it holds nothing but fields.
    auto sound = [&]() { return fields > 0 || only_fields; };
    auto header_only = [&]() {
        if (!open || !sound()) return false;
        if (part_header ? !at_delimiter : !to_end) return false;
        *b_end = part_header || only_fields ? n : first_text;
        *whole = only_fields;
        return true;
    };
    auto open_at = [&](uint64_t start, uint64_t end) {
        open = true;
        *b_start = start;
        for (uint64_t k = end; k < n && (mail_is_break(w[k]) || w[k] == '\t'); ++k) {
            pat_lf += w[k] == '\n';
            pat_cr += w[k] == '\r';
        }
    };
    while (pos < n) {
        const uint64_t before = pos;
        uint8_t last = 0;
        uint32_t skipped_lf = 0, skipped_cr = 0;
        while (pos < n && (w[pos] == '\t' || mail_is_break(w[pos]))) {
            skipped_lf += w[pos] == '\n';
            skipped_cr += w[pos] == '\r';
            last = w[pos++];
        }
        if (pos >= n) return header_only();
        if (skipped_lf >= 2 || (skipped_lf == 0 && skipped_cr >= 2)) in_run = false;
        const uint64_t first = pos;
        uint64_t end = pos;
        if (last == '\t') {
            while (end < n && w[end] != '\t' && !mail_is_break(w[end])) ++end;
        } else {
            while (end < n && !mail_is_break(w[end])) ++end;
            const bool field = is_field_line(w, first, end);
            // A part's header starts on the line after its delimiter: a
            // line of text there (or a blank line) begins its body.
            if (part_header && before == 0 && (first != 0 || !field)) return false;
            if (field && !in_run) {
                in_run = true;
                run_start = first;
            } else if (!field && w[first] != ' ') {
                in_run = false;  // a folded line (leading blank) goes on with its field
                if (open && only_fields) {
                    only_fields = false;
                    first_text = first;
                }
            }
            if (field) {
                uint8_t head[kNameBytes];
                const uint64_t hn = w.copy(first, end - first < kNameBytes ? end - first : kNameBytes, head);
                const Field kind = classify(head, hn);
                const bool counts = kind == Field::Plain || kind == Field::Strong || (kind == Field::First && fields == 0);
                if (counts) ++fields;
                // A part's header is its fields, whichever they are.
                if (!open && (counts || (part_header && before == 0))) open_at(run_start, end);
            }
        }
        if (end == before) return false;  // no progress
        pos = end;
        if (!open) continue;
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
            if (!sound()) return false;
            *b_end = after_empty_line(w, end, k);
            *whole = only_fields;
            return true;
        }
    }
    return header_only();
}

// The fields the readers use: only these are copied out of a block.
bool used_field(const uint8_t* p, uint64_t n) {
    return starts_nocase(p, n, "Content-") || starts_nocase(p, n, "MIME-Version") || starts_nocase(p, n, "X-pmuue");
}

// Copies the used fields of w[b_start, b_end), each with its continuation
// lines, into out (null: only counts), at most kKeptMax bytes; answers the
// length.
uint64_t keep_used_fields(Stretch& w, uint64_t b_start, uint64_t b_end, uint8_t* out) {
    uint64_t o = 0;
    bool keep = false;
    uint64_t i = b_start;
    while (i < b_end) {
        uint64_t end = i;
        while (end < b_end && !mail_is_break(w[end])) ++end;
        while (end < b_end && mail_is_break(w[end])) ++end;  // the line's break (and blank lines)
        const uint8_t c = w[i];
        if (c != ' ' && c != '\t') {
            uint8_t head[kNameBytes];
            const uint64_t hn = w.copy(i, end - i < kNameBytes ? end - i : kNameBytes, head);
            keep = used_field(head, hn);
        }
        if (keep && end - i <= kKeptMax - o) {
            if (out) w.copy(i, end - i, out + o);
            o += end - i;
        }
        i = end;
    }
    return o;
}

// The length of the blank line (its line break: LF, CR, CR LF or LF CR)
// that w starts with, 0 when w starts with anything else.
uint64_t blank_line_at(Stretch& w) {
    const uint64_t n = w.size();
    if (n == 0 || !mail_is_break(w[0])) return 0;
    return n > 1 && mail_is_break(w[1]) && w[1] != w[0] ? 2 : 1;
}

// Normalises a header block: folded lines joined, comments dropped (outside
// names), a boundary's value cut at its end. One pass over the block, its
// output never longer than its input.
class Normaliser {
public:
    Normaliser(const uint8_t* in, uint64_t len, uint8_t* out) : in_(in), len_(len), out_(out) {}

    // Answers the length written to out (room for len bytes).
    uint64_t run() {
        bool line_start = true, content = false;
        while (i_ < len_) {
            const uint8_t c = in_[i_];
            if (line_start) {
                if (c == 'C' || c == 'c') content = true;
                else if (is_letter(c)) content = false;
                if ((c == ' ' || c == '\t') && i_ > 0) join_folded();
            }
            if (c == '(' && (line_start || content)) {
                skip_comment();
                line_start = false;
                continue;
            }
            if (content && c == 'n' && len_ - i_ >= 4 && std::memcmp(in_ + i_, "name", 4) == 0) {
                copy_name();
                line_start = false;
                continue;
            }
            out_[o_++] = c;
            ++i_;
            line_start = mail_is_break(c);
            if (content && ends_in_boundary() && copy_boundary()) line_start = false;
        }
        return o_;
    }

private:
    void skip_comment() {
        int depth = 0;
        while (i_ < len_) {
            const uint8_t c = in_[i_++];
            if (c == '(') ++depth;
            else if (c == ')' && --depth == 0) return;
        }
    }

    bool ends_in_boundary() const { return o_ >= 8 && mime_equal_nocase(out_ + o_ - 8, "boundary", 8); }

    // A folded line continues the previous one when it holds more than
    // blanks: the line break before it goes.
    void join_folded() {
        uint64_t k = i_;
        while (k < len_ && (in_[k] == ' ' || in_[k] == '\t')) ++k;
        if (k < len_ && !mail_is_break(in_[k]))
            while (o_ > 0 && mail_is_break(out_[o_ - 1])) --o_;
    }

    // A name and its value are copied as written, so parentheses in a
    // quoted name survive.
    void copy_name() {
        std::memcpy(out_ + o_, "name", 4);
        o_ += 4;
        i_ += 4;
        while (i_ < len_ && in_[i_] != '=' && in_[i_] != ';' && !mail_is_break(in_[i_])) out_[o_++] = in_[i_++];
        if (i_ >= len_ || in_[i_] != '=') return;
        out_[o_++] = in_[i_++];
        while (i_ < len_ && (in_[i_] == ' ' || in_[i_] == '\t')) out_[o_++] = in_[i_++];
        if (i_ >= len_ || in_[i_] != '"') return;
        out_[o_++] = in_[i_++];
        while (i_ < len_ && in_[i_] != '"' && !mail_is_break(in_[i_])) {
            // A quoted pair: the backslash and the byte it quotes.
            if (in_[i_] == '\\' && i_ + 1 < len_ && !mail_is_break(in_[i_ + 1])) out_[o_++] = in_[i_++];
            out_[o_++] = in_[i_++];
        }
        if (i_ < len_ && in_[i_] == '"') out_[o_++] = in_[i_++];
    }

    // After "boundary": its sections ("*", "*0*": an RFC 2231 boundary,
    // kept), "=", then the value without the blanks, line breaks and
    // comments before it or a comment after it. false when no "=" follows.
    bool copy_boundary() {
        uint64_t k = i_;
        bool sections = true;
        while (k < len_ && in_[k] != '=' && !mail_is_break(in_[k])) {
            if (in_[k] != '*' && !(in_[k] >= '0' && in_[k] <= '9')) sections = false;
            ++k;
        }
        if (k >= len_ || in_[k] != '=') return false;
        if (sections)
            while (i_ < k) out_[o_++] = in_[i_++];
        i_ = k;
        out_[o_++] = in_[i_++];
        for (;;) {
            if (i_ < len_ && (in_[i_] == '\t' || in_[i_] == ' ' || mail_is_break(in_[i_]))) {
                ++i_;
            } else if (i_ < len_ && in_[i_] == '(') {
                skip_comment();
            } else {
                break;
            }
        }
        const uint64_t value = o_;
        while (i_ < len_ && in_[i_] != 0 && !mail_is_break(in_[i_]) && in_[i_] != ';') out_[o_++] = in_[i_++];
        drop_closing_comment(value);
        return true;
    }

    // A comment at the end of the value written from value on goes too.
    void drop_closing_comment(uint64_t value) {
        uint64_t e = o_;
        while (e > value && (out_[e - 1] == ' ' || out_[e - 1] == '\t')) --e;
        if (e <= value || out_[e - 1] != ')') return;
        int depth = 0;
        uint64_t k = e;
        while (k > value) {
            --k;
            if (out_[k] == ')') ++depth;
            else if (out_[k] == '(' && --depth == 0) break;
        }
        if (depth == 0 && out_[k] == '(') {
            while (k > value && (out_[k - 1] == ' ' || out_[k - 1] == '\t')) --k;
            o_ = k;
        }
    }

    const uint8_t* in_;
    uint64_t len_;
    uint8_t* out_;
    uint64_t i_ = 0, o_ = 0;
};

uint64_t normalise(const uint8_t* in, uint64_t len, uint8_t* out) { return Normaliser(in, len, out).run(); }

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

// How much of the file the block may take from s: up to the next delimiter
// line of the boundary (then *found), else the rest of the file (then
// *to_end, when the file's size is known). The input is left at s.
uint64_t block_span(MailInput* f, int64_t s, const char* boundary, bool* found, bool* to_end) {
    *found = false;
    *to_end = f->size >= s;
    uint64_t span = f->size >= s ? static_cast<uint64_t>(f->size - s) : MailInput::kWindow;
    if (boundary && boundary[0]) {
        int64_t at = -1;
        if (mime_find_boundary(f, boundary, MIME_AT_HYPHENS, &at) != 0 && at >= s) {
            *found = true;
            *to_end = false;
            span = static_cast<uint64_t>(at - s);
        }
    }
    f->seek(static_cast<uint64_t>(s));
    return span;
}

// The Content-Type parameters at i: the boundary (a second one is taken
// only when it occurs close behind the block) and the name.
uint64_t read_type_params(const char* copy, uint64_t len, uint64_t i, bool* stop, mime_header_rec_t* rec,
                          Extended* ext, uint32_t* status, MailInput* f, host_ctx_t* ctx) {
    auto avail = [&](uint64_t k) { return static_cast<uint32_t>(len - k); };
    return read_params(copy, len, i, stop, [&](uint64_t k) -> uint64_t {
        const char c = copy[k];
        if ((c == 'b' || c == 'B') && starts_nocase(reinterpret_cast<const uint8_t*>(copy + k), len - k, "boundary")) {
            if (const uint32_t u = read_section(&ext->boundary, copy + k + 8, avail(k + 8))) return 8 + u;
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
        if ((c == 'f' || c == 'F') && starts_nocase(reinterpret_cast<const uint8_t*>(copy + k), len - k, "filename")) {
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
void pick_values(const char* copy, uint64_t len, mime_header_rec_t* rec, Extended* ext, uint32_t* status,
                 MailInput* f, host_ctx_t* ctx) {
    auto avail = [&](uint64_t i) { return static_cast<uint32_t>(len - i); };
    bool stop = false;
    for (uint64_t i = 0; i < len && !stop;) {
        if (copy[i] == 0) break;
        if (at_field(copy, len, i, "Content-Type")) {
            i += 12;
            const uint32_t used = mime_get_param_value(&rec->content_type, avail(i), copy + i);
            if (!used) continue;
            i = read_type_params(copy, len, i + used, &stop, rec, ext, status, f, ctx);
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

char* mime_parse_headers(host_ctx_t* ctx, MailInput* f, mime_header_rec_t* rec, uint32_t* header_len,
                         uint32_t* status, const char* boundary, bool* whole) {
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
    if (!f->ready()) {
        *status = MIME_NO_MEMORY;
        return nullptr;
    }
    bool boundary_found = false, to_end = false;
    const bool part_header = boundary && boundary[0];
    Stretch w(f, static_cast<uint64_t>(s), block_span(f, s, boundary, &boundary_found, &to_end));
    uint64_t b_start = 0, b_end = 0;
    bool whole_block = true;
    if (whole) *whole = true;
    if (!find_block(w, part_header, boundary_found, to_end, &b_start, &b_end, &whole_block)) {
        if (boundary_found) {
            // No header fields: the part's body starts after the blank line
            // that ends its (empty) header, when the delimiter line is
            // followed at once by one.
            f->seek(static_cast<uint64_t>(s) + blank_line_at(w));
            return nullptr;
        }
        f->seek(static_cast<uint64_t>(s) + w.size());
        *status = MIME_NOTHING;
        return nullptr;
    }
    // The used fields are copied behind the room their normalised form
    // takes (never more than they are); the RFC 2231 values joined later
    // take no more than that room either.
    const uint64_t kept = keep_used_fields(w, b_start, b_end, nullptr);
    auto* copy = static_cast<char*>(host_calloc(1, 2 * kept + 2, ctx));
    if (!copy) {
        *status = MIME_NO_MEMORY;
        return nullptr;
    }
    auto* raw = reinterpret_cast<uint8_t*>(copy) + kept + 1;
    keep_used_fields(w, b_start, b_end, raw);
    const uint64_t len = normalise(raw, kept, reinterpret_cast<uint8_t*>(copy));
    std::memset(copy + len, 0, 2 * kept + 2 - len);
    f->seek(static_cast<uint64_t>(s) + b_end);
    *header_len = static_cast<uint32_t>(len);
    if (whole) *whole = whole_block;
    Extended ext;
    pick_values(copy, len, rec, &ext, status, f, ctx);
    unquote_pairs(copy, &rec->name);
    unquote_pairs(copy, &rec->filename);
    char* joined = copy + len + 1;
    joined += take_extended(ext.name, &rec->name, &rec->name_charset, joined);
    joined += take_extended(ext.filename, &rec->filename, &rec->filename_charset, joined);
    take_extended(ext.boundary, &rec->boundary, nullptr, joined);
    return copy;
}
