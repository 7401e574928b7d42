// Messages embedded in a text part (forwarded, bounced, quoted): the text
// before one and the message itself are handed out as pieces of their own,
// each a member the host opens again. A message starts at its header lines;
// a piece ends where the next one starts, at the same forward separator
// line, or behind its own closing delimiter line.
#include <cstring>

#include "mail/mail_text.h"
#include "mail/mime/mime_boundary.h"
#include "mail/mime/mime_lines.h"
#include "mail/mime/mime_walk.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kLineMax = 5120;
constexpr uint32_t kQmailBudget = 500;
constexpr uint64_t kSeparatorRead = 1023;

// A line that opens a header field: a name of printable bytes, then ':';
// or a mailbox's "From " line, the envelope line a message saved from a
// mailbox starts with (Python's email takes it for one of its header lines).
bool is_field_name_line(const uint8_t* p, uint64_t n) {
    if (n >= 5 && std::memcmp(p, "From ", 5) == 0) return true;
    uint64_t i = 0;
    while (i < n && p[i] > ' ' && p[i] < 127 && p[i] != ':') ++i;
    return i > 0 && i < n && p[i] == ':';
}

// A forward separator line: hyphens, "Original Message", hyphens. Answers
// the length of the line's text (without its break) or 0; *total includes
// its line break.
uint64_t forward_separator(const uint8_t* p, uint64_t n, uint64_t* total) {
    uint64_t i = 0;
    while (i < n && p[i] == '-') ++i;
    if (i == 0) return 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (n - i < 16 || !mime_equal_nocase(p + i, "Original Message", 16)) return 0;
    i += 16;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    const uint64_t dashes = i;
    while (i < n && p[i] == '-') ++i;
    if (i == dashes || i >= n || !mail_is_break(p[i])) return 0;
    const uint64_t text = i;
    ++i;
    if (i < n && mail_is_break(p[i]) && p[i] != p[i - 1]) ++i;
    *total = i;
    return text;
}

// Where the closing delimiter line of the boundary (searched from the
// input's position) ends, with the blank bytes after it, or limit when no
// such line ends before limit. The search stops at limit: a forwarded
// multipart that lacks its closing line costs the bytes of its own part,
// never the rest of the file.
uint64_t after_closing_line(MailInput* f, const char* boundary, uint64_t limit) {
    for (;;) {
        uint64_t hyphens = 0;
        const int r = mime_find_boundary(f, boundary, MIME_AFTER_LINE, &hyphens, limit);
        if (r == 0 || hyphens >= limit) return limit;
        if (r != MIME_DELIM_CLOSE) continue;
        const uint64_t after = f->pos;
        // An epilogue of blank lines goes with the message, not into a piece
        // of its own.
        uint64_t pos = after;
        if (!mime_skip_blanks(f, &pos) || pos >= limit) return limit;
        return after < limit ? after : limit;
    }
}

// A piece behind a forward separator line (hyphens, "Original Message",
// hyphens; sep_len bytes of text, total with its line break, at the head of
// the piece): the line belongs to no piece, and the piece ends at the same
// line further on, or at the end of the part.
[[nodiscard]] uint32_t separated_piece(const uint8_t* head, uint64_t sep_len, uint64_t total, mime_state_t* st,
                                       MailInput* f, uint64_t* start, uint64_t* end) {
    *start += total;
    st->embedded_start = *start;
    if (st->part_end < *start) {
        // The separator line runs past the part: no message behind it.
        st->embedded_pending = 0;
        return ARCERR_BAD_FORMAT;
    }
    MailLines lines(f);
    if (!lines.open(*start)) return ARCERR_NO_MEMORY;
    const uint8_t* line;
    uint64_t len, at;
    while (lines.next(&line, &len, kLineMax, &at) && at < st->part_end) {
        const bool same = len >= sep_len && std::memcmp(line, head, sep_len) == 0;
        if (same && (len == sep_len || mail_is_break(line[sep_len]))) {
            *end = at;
            break;
        }
    }
    return ARCERR_OK;
}

// A piece that starts with its header: a multipart message is one piece,
// through its closing delimiter line (reopened, it is walked by its own
// boundary, and its last part ends at that line; cut short of it, the piece
// runs to the end of the part that holds it). Any other ends where the next
// header block starts; one right behind this header leaves it a message of
// its header alone. Every byte stays in a piece: what a piece holds ahead
// of its own header, a reader of the piece would never show.
[[nodiscard]] uint32_t headed_piece(mime_state_t* st, MailInput* f, host_ctx_t* ctx, uint64_t start, uint64_t* end) {
    if (!f->seek(start)) return ARCERR_READ;
    mime_header_rec_t rec;
    uint32_t hlen = 0, status = 0;
    char* copy = mime_parse_headers(ctx, f, &rec, &hlen, &status, nullptr);
    // A header that could not be read for want of memory shows no end: the
    // piece would run on over the pieces behind it.
    if (!copy && status == ARCERR_NO_MEMORY) return ARCERR_NO_MEMORY;
    const uint64_t header_end = f->pos;
    const char* own_boundary = copy ? mime_boundary_of(&rec) : nullptr;
    if (own_boundary) {
        HostBuf b(ctx);
        if (!b.alloc(rec.boundary.length + 1u)) {
            host_free(copy, ctx);
            return ARCERR_NO_MEMORY;
        }
        std::memcpy(b.data(), rec.boundary.text, rec.boundary.length);
        b.data()[rec.boundary.length] = 0;
        const uint64_t closed = after_closing_line(f, reinterpret_cast<const char*>(b.data()), st->part_end);
        if (closed < st->part_end) *end = closed;
    } else if (copy && header_end > 0) {
        const char* outer = mime_boundary_of(st->message);
        f->seek(header_end);
        if (mime_find_embedded_message(f, UINT32_MAX, outer, st->part_end) == 1) {
            const uint64_t block = f->pos;
            if (block > start && block < st->part_end) *end = block;
        }
    }
    host_free(copy, ctx);
    return ARCERR_OK;
}

// The piece [start, end) as the member; the walk goes on at the next piece,
// or behind the part when this one reaches its end.
void hand_out_piece(arc_member_t* m, mime_state_t* st, MailInput* f, uint64_t start, uint64_t end) {
    if (end < start) end = start;
    m->offset = start;
    m->packed = end - start;
    m->fmt_value = st->saved_encoding;
    m->name[0] = 0;
    if (end >= st->part_end) {
        st->embedded_pending = 0;
        const uint64_t resume = st->structure_ended ? st->resume_at : st->next_part_at;
        f->seek(resume);
    } else {
        st->embedded_start = end;
        f->seek(end);
    }
}

}  // namespace

uint32_t mime_embedded_step(arc_member_t* m, mime_state_t* st, MailInput* f, host_ctx_t* ctx) {
    if (st->embedded_start > st->part_end) {
        // The walk's own bookkeeping went wrong.
        st->embedded_pending = 0;
        return ARCERR_BAD_HANDLE;
    }
    // A copy: the lines below come through the same window.
    uint8_t head[kSeparatorRead];
    uint64_t n = 0;
    const uint8_t* view = f->view(st->embedded_start, sizeof head, &n);
    if (n) std::memcpy(head, view, n);
    if (n == 0 && st->embedded_start < st->part_end) {
        st->embedded_pending = 0;
        return ARCERR_READ;
    }
    uint64_t start = st->embedded_start, end = st->part_end;
    uint64_t total = 0;
    const uint64_t sep_len = forward_separator(head, n, &total);
    uint32_t r;
    if (sep_len) {
        r = separated_piece(head, sep_len, total, st, f, &start, &end);
        m->offset = start;
    } else {
        r = headed_piece(st, f, ctx, start, &end);
    }
    if (r != ARCERR_OK) return r;
    hand_out_piece(m, st, f, start, end);
    return ARCERR_OK;
}

int mime_find_embedded_message(MailInput* f, uint32_t line_budget, const char* boundary, uint64_t limit) {
    const uint64_t here = f->pos;
    MailLines lines(f);
    if (!lines.open(here)) return 0;
    // Where the run of header lines that the current line belongs to starts:
    // a header block is field lines (and their folded lines) one after
    // another, perhaps behind a forward separator line. A blank line or a
    // line of text ends a run, and the text before a block is no part of it.
    uint64_t candidate = here;
    bool in_run = false;
    const uint8_t* line;
    uint64_t n, start;
    for (uint32_t k = 0; k < line_budget && lines.next(&line, &n, kLineMax, &start); ++k) {
        if (start >= limit) break;
        uint64_t text = n;
        while (text > 0 && mail_is_break(line[text - 1])) --text;
        if (!in_run) candidate = start;
        if (text >= 2 && line[0] == '-' && line[1] == '-' && mime_matches_boundary(line, n, boundary)) break;
        if (mime_starts_nocase(line, text, "From:") || mime_starts_nocase(line, text, "Subject:") ||
            mime_starts_nocase(line, text, "MIME-Version") || mime_starts_nocase(line, text, "Content-Type")) {
            if (mime_detect_header_in(f, candidate) == 1) {
                f->seek(candidate);
                return 1;
            }
            break;
        }
        uint64_t sep_total = 0;
        const bool folded = text > 0 && (line[0] == ' ' || line[0] == '\t');
        in_run = (folded && in_run) || is_field_name_line(line, text) || forward_separator(line, n, &sep_total) > 0;
        if (text > 4 && line[0] == 'H' && line[1] == 'i' && line[2] == '.' && line[3] != 0 &&
            mime_starts_nocase(line + 4, text - 4, "This is the qmail-send program") &&
            std::memcmp(line + 4, "This is the qmail-send program", 30) == 0 && line_budget < kQmailBudget)
            line_budget = kQmailBudget;
    }
    f->seek(here);
    return 0;
}

