// Where a header block starts and ends. The block is found line by line,
// through the reader's window a piece at a time (up to the next delimiter
// line when a boundary is known): it opens at the first field line that
// counts (Received, From, Date, To, Subject, Content-*), or at a part's
// first line when that is a field, and ends at its first empty line or at
// the first line that is no header field, which begins the body (RFC 5322's
// grammar, as Python's email and mutt read a header that runs into its body
// with no empty line). A line of nothing but blanks is a folded line of
// nothing to the mail readers: the header goes on when a field follows it.
// A header has no size limit; only the fields the readers use are copied
// out of it.
#include "mail/mail_text.h"
#include "mail/mime/mime_parse.h"

namespace {

// A blank this far into a line before its ':' makes it no field line.
constexpr uint64_t kFieldColumn = 15;
// The most bytes of used fields one block keeps; a header holds a few
// hundred. Lines past it are passed over, the block still ends where it ends.
constexpr uint64_t kKeptMax = 1u << 20;

enum class Field { None, First, Plain, Strong };

// Whether the field at p is named so: the name, then its ':', blanks
// between them too (RFC 5322's obsolete syntax: "Subject  : hi").
bool named(const uint8_t* p, uint64_t len, const char* name) {
    if (!mime_starts_nocase(p, len, name)) return false;
    uint64_t k = std::strlen(name);
    while (k < len && (p[k] == ' ' || p[k] == '\t')) ++k;
    return k < len && p[k] == ':';
}

// How a field line counts toward the block; its name is enough (the value
// may stand on the continuation lines).
Field classify(const uint8_t* p, uint64_t len) {
    if (len == 0) return Field::None;
    switch (p[0] | 0x20) {
        case 'r': return named(p, len, "Received") ? Field::First : Field::None;
        case 'f': return named(p, len, "From") ? Field::Plain : Field::None;
        case 'd': return named(p, len, "Date") ? Field::Plain : Field::None;
        case 't': return named(p, len, "To") ? Field::Plain : Field::None;
        case 's': return named(p, len, "Subject") ? Field::Plain : Field::None;
        case 'c':
            if (named(p, len, "Content-Disposition")) return Field::Plain;
            if (named(p, len, "Content-Type") || named(p, len, "Content-Transfer-Encoding")) return Field::Strong;
            return Field::None;
        default: return Field::None;
    }
}

// The first bytes of a line, enough for the names above.
constexpr uint64_t kNameBytes = 32;

// A line with a ':' before its break and no blank at column 15 or later
// before that ':'.
bool is_field_line(HeaderStretch& w, uint64_t first, uint64_t end) {
    uint8_t head[kNameBytes];
    const uint64_t n = w.copy(first, end - first < kNameBytes ? end - first : kNameBytes, head);
    if (mime_starts_nocase(head, n, "Content-Type :")) return true;
    for (uint64_t i = first; i < end; ++i) {
        const uint8_t c = w[i];
        if (c == ':') return true;
        if ((c == ' ' || c == '\t') && i - first >= kFieldColumn) return false;
    }
    return false;
}

// A line that RFC 5322 reads as a header field: a name of printable bytes
// but ':' (obsolete syntax allows blanks between it and the ':'), then ':';
// or a mailbox's "From " line, which Python's email keeps in a header too.
// A byte of 0x80 and above in the name keeps the line a field: no writer
// puts one there, and a name damaged so must not push the fields behind it
// (a Content-MD5 that would tell the damage) into the body.
bool is_header_field(HeaderStretch& w, uint64_t first, uint64_t end) {
    uint8_t head[5];
    if (w.copy(first, sizeof head < end - first ? sizeof head : end - first, head) == sizeof head &&
        std::memcmp(head, "From ", sizeof head) == 0)
        return true;
    uint64_t i = first;
    while (i < end && w[i] > ' ' && w[i] != 0x7F && w[i] != ':') ++i;
    if (i == first) return false;
    while (i < end && (w[i] == ' ' || w[i] == '\t')) ++i;
    return i < end && w[i] == ':';
}

// Where the body starts in the run of blanks and line breaks [from, to)
// behind a block's line: behind the first empty line of the run (a line of
// line breaks only; the line the run starts in ends first), so that the
// empty lines after it are the body's own, as RFC 5322 reads a message and
// Python's email gives it. False when the run holds no empty line: its lines
// all hold blanks (folded lines of nothing, to a reader).
bool after_empty_line(HeaderStretch& w, uint64_t from, uint64_t to, uint64_t* body) {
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
        if (!blank) {
            *body = k + 1;
            return true;
        }
    }
    return false;
}

// The walk over the lines of a stretch that finds its header block.
class BlockFinder {
public:
    BlockFinder(HeaderStretch& w, bool part_header, bool at_delimiter, bool to_end)
        : w_(w), n_(w.size()), part_header_(part_header), at_delimiter_(at_delimiter), to_end_(to_end) {}

    bool run(MimeBlock* b) {
        while (pos_ < n_) {
            const uint64_t before = pos_;
            uint8_t last = 0;
            if (!skip_breaks(&last)) return header_only(b);
            uint64_t end = pos_;
            if (!take_line(before, last, &end)) return false;
            if (body_at_ < n_) {
                // A line of text in the open block: the body starts there.
                if (!sound()) return false;
                b->start = start_;
                b->end = body_at_;
                return true;
            }
            if (end == before) return false;  // no progress
            pos_ = end;
            if (!open_) continue;
            uint64_t k = end;
            if (ends_after(&k)) {
                if (!sound()) return false;
                b->start = start_;
                if (!after_empty_line(w_, end, k, &b->end)) b->end = k;
                return true;
            }
        }
        return header_only(b);
    }

private:
    // Passes the TABs and line breaks at the position (*last: the last of
    // them); two line breaks end a run of field lines. False at the end.
    bool skip_breaks(uint8_t* last) {
        uint32_t lf = 0, cr = 0;
        while (pos_ < n_ && (w_[pos_] == '\t' || mail_is_break(w_[pos_]))) {
            lf += w_[pos_] == '\n';
            cr += w_[pos_] == '\r';
            *last = w_[pos_++];
        }
        if (pos_ >= n_) return false;
        if (lf >= 2 || (lf == 0 && cr >= 2)) in_run_ = false;
        return true;
    }

    // Reads the line at the position up to *end; a line after a TAB is a
    // folded one, up to the next TAB. False when the stretch holds no block
    // (a part whose first line is no field). A line that is no header field
    // in an open block is the body's first (body_at_).
    bool take_line(uint64_t before, uint8_t last, uint64_t* end) {
        const uint64_t first = pos_;
        if (last == '\t') {
            while (*end < n_ && w_[*end] != '\t' && !mail_is_break(w_[*end])) ++*end;
            return true;
        }
        while (*end < n_ && !mail_is_break(w_[*end])) ++*end;
        const bool field = is_field_line(w_, first, *end);
        // A part's header starts on the line after its delimiter: a line of
        // text there (or a blank line) begins its body.
        if (part_header_ && before == 0 && (first != 0 || !field)) return false;
        // A folded line (leading blank) goes on with its field.
        const bool folded = w_[first] == ' ';
        if (open_ && !folded && !is_header_field(w_, first, *end)) {
            body_at_ = first;
            return true;
        }
        if (field && !in_run_) {
            in_run_ = true;
            run_start_ = first;
        } else if (!field && !folded) {
            in_run_ = false;
        }
        if (field) count_field(first, *end, before);
        return true;
    }

    // A field line: one of the list counts toward the block and opens it
    // (at the first of the field lines that run up to it: the fields of a
    // block are a set, so one that stands before the line that opens the
    // block, Content-MD5 ahead of Content-Type as mime-construct writes it,
    // belongs to the block too). A part's header is its fields, whichever
    // they are.
    void count_field(uint64_t first, uint64_t end, uint64_t before) {
        uint8_t head[kNameBytes];
        const uint64_t hn = w_.copy(first, end - first < kNameBytes ? end - first : kNameBytes, head);
        const Field kind = classify(head, hn);
        const bool counts = kind == Field::Plain || kind == Field::Strong || (kind == Field::First && fields_ == 0);
        if (counts) ++fields_;
        if (open_ || !(counts || (part_header_ && before == 0))) return;
        open_ = true;
        start_ = run_start_;
        for (uint64_t k = end; k < n_ && (mail_is_break(w_[k]) || w_[k] == '\t'); ++k) {
            pat_lf_ += w_[k] == '\n';
            pat_cr_ += w_[k] == '\r';
        }
    }

    // Whether the run of blanks and line breaks from *k, behind a line of
    // an open block, ends the block: more line breaks than the block's own,
    // an empty line among them, or lines of blanks only that no header
    // field follows. *k is left behind the run.
    bool ends_after(uint64_t* k) {
        const uint64_t from = *k;
        uint32_t lf = 0, cr = 0;
        uint8_t last_blank = 0;
        while (*k < n_ && (w_[*k] == '\t' || w_[*k] == ' ' || mail_is_break(w_[*k]))) {
            lf += w_[*k] == '\n';
            cr += w_[*k] == '\r';
            last_blank = w_[*k];
            ++*k;
        }
        bool ends;
        if (fields_ >= 2) ends = lf > pat_lf_ || (lf == 0 && cr >= 2 && cr > pat_cr_);
        else if (last_blank == '\t') ends = lf >= 2 && cr >= 2;
        else ends = lf > 1 || (lf == 0 && cr > 1);
        uint64_t body = 0;
        if (!ends || *k >= n_ || after_empty_line(w_, from, *k, &body)) return ends;
        // Lines of blanks only: a line that follows them folded (its own
        // leading blanks) or a field goes on with the header.
        return !(w_[*k - 1] == ' ' || w_[*k - 1] == '\t' || is_header_field(w_, *k, line_end(*k)));
    }

    uint64_t line_end(uint64_t k) {
        while (k < n_ && !mail_is_break(w_[k])) ++k;
        return k;
    }

    // A block that no field of the list opened (a part header of other
    // fields: MIME-Version alone, its type text/plain by RFC 2045's
    // default) is one only when an empty line, or the part's delimiter,
    // ends it: a line of text after a first line that only looks like a
    // field ("Note: ...") makes that line the body's.
    bool sound() const { return fields_ > 0 || body_at_ == n_; }

    // The stretch ended inside the block: a part's header that runs up to
    // its delimiter line, or a message of header lines only.
    bool header_only(MimeBlock* b) const {
        if (!open_ || !sound()) return false;
        if (part_header_ ? !at_delimiter_ : !to_end_) return false;
        b->start = start_;
        b->end = n_;
        return true;
    }

    HeaderStretch& w_;
    const uint64_t n_;
    const bool part_header_, at_delimiter_, to_end_;
    uint64_t pos_ = 0, fields_ = 0, start_ = 0;
    bool open_ = false;
    uint32_t pat_lf_ = 0, pat_cr_ = 0;
    // The first of the field lines that run, without a blank line or a line
    // of text between them, up to the current line.
    uint64_t run_start_ = 0;
    bool in_run_ = false;
    // The first line of text in an open block: the body's first line.
    uint64_t body_at_ = n_;
};

// The fields the readers use: only these are copied out of a block.
bool used_field(const uint8_t* p, uint64_t n) {
    return mime_starts_nocase(p, n, "Content-") || mime_starts_nocase(p, n, "MIME-Version") ||
           mime_starts_nocase(p, n, "X-pmuue");
}

}  // namespace

bool mime_find_block(HeaderStretch& w, bool part_header, bool at_delimiter, bool to_end, MimeBlock* block) {
    return BlockFinder(w, part_header, at_delimiter, to_end).run(block);
}

uint64_t mime_keep_used_fields(HeaderStretch& w, uint64_t start, uint64_t end, uint8_t* out) {
    uint64_t o = 0;
    bool keep = false;
    uint64_t i = start;
    while (i < end) {
        uint64_t next = i;
        while (next < end && !mail_is_break(w[next])) ++next;
        while (next < end && mail_is_break(w[next])) ++next;  // the line's break (and blank lines)
        const uint8_t c = w[i];
        if (c != ' ' && c != '\t') {
            uint8_t head[kNameBytes];
            const uint64_t hn = w.copy(i, next - i < kNameBytes ? next - i : kNameBytes, head);
            keep = used_field(head, hn);
        }
        if (keep && next - i <= kKeptMax - o) {
            if (out) w.copy(i, next - i, out + o);
            o += next - i;
        }
        i = next;
    }
    return o;
}

uint64_t mime_blank_line_at(HeaderStretch& w) {
    const uint64_t n = w.size();
    if (n == 0 || !mail_is_break(w[0])) return 0;
    return n > 1 && mail_is_break(w[1]) && w[1] != w[0] ? 2 : 1;
}
