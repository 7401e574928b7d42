// Listing a separator mailbox: each step finds the separator line, reads the
// message's lines up to the next separator (picking the fields for its name)
// and steps back over that separator, so the next step begins on it.
// Messages are numbered 0, 2, 4, ...; an HTML-wrapped mailbox gives its head
// ("Mailbox_1.mim") and the rest ("Mailbox_2.mim").
//
// A mailbox is a stream of lines of any length: each step reads them through
// its one window (mail/mail_input.h), filled by arc_read_at from the step's
// own offset and cut into lines (mail/mime/mime_lines.h), so only the current
// stretch is held.
#include <cstring>

#include "core/formats.h"
#include "core/output.h"
#include "mail/mbox/mbox.h"
#include "mail/mime/mime_headers.h"
#include "mail/mime/mime_lines.h"
#include "mail/mail_text.h"
#include "util/names.h"

namespace {

constexpr uint64_t kLine = 1000;
constexpr uint64_t kFieldMax = 48;
constexpr uint32_t kCounterMax = 1000000000;
// The status word that marks "the HTML head was listed, the rest is next".
constexpr uint32_t kHtmlPending = 0xFFFFFFFFu;

// The three separator tests over a line, given a 1,000-byte view of it.
bool is_separator(const uint8_t* line, uint64_t n) {
    uint8_t view[kLine] = {};
    const uint64_t k = n < kLine ? n : kLine;
    std::memcpy(view, line, k);
    if (k >= 6 && mbox_from_at(view, k) &&
        (view[5] == '\n' || (view[5] == '\r' && view[6] == '\n')))
        return true;
    return mbox_is_mozilla_line(view, kLine) || mbox_is_from_line(view, kLine);
}

bool begins(const uint8_t* p, uint64_t n, const char* s) {
    const uint64_t k = std::strlen(s);
    return n >= k && std::memcmp(p, s, k) == 0;
}

void name_plain(arc_member_t* m, const char* s) {
    std::memset(m->name, 0, sizeof m->name);
    std::strcpy(m->name, s);
}

}  // namespace

void MailboxName::append(const void* p, uint64_t n) {
    const uint64_t room = sizeof text_ - 1 - len_;
    if (n > room) n = room;
    std::memcpy(text_ + len_, p, n);
    len_ += n;
}

void MailboxName::field(const char* label, const uint8_t* value, uint64_t n) {
    append("[", 1);
    append(label, std::strlen(label));
    uint64_t k = 0;
    while (k < n && k < kFieldMax && value[k] != '\r' && value[k] != '\n') ++k;
    append(value, k);
    append("]", 1);
}

void MailboxName::finish(uint64_t counter, arc_member_t* m) {
    char num[24];
    const uint64_t d = u64_to_dec(num, sizeof num, counter);
    append(num, d);
    append(".mim", 4);
    const uint64_t n = len_ < ARC_NAME_MAX - 1 ? len_ : ARC_NAME_MAX - 1;
    std::memcpy(m->name, text_, n);
    m->name[n] = 0;
}

namespace {

// An HTML-wrapped mailbox is two members: its head, found when a listing
// starts, then the rest. 1 or 0 when the step is one of them (0: the file
// could not be placed, or nothing is left); -1 when the step goes on to the
// separators.
int html_part(arc_handle_t* h, arc_member_t* m, MailInput& in, bool new_listing, uint64_t here) {
    arc_status_t* st = h->status;
    const uint64_t fsize = h->size;
    if (new_listing) {
        uint64_t n = 0;
        const uint8_t* head = in.view(0, kLine, &n);
        const uint64_t at = n >= 7 && begins(head, n, "<html>") ? mbox_detect_html(head, n) : 0;
        if (at == 0) return -1;
        name_plain(m, "Mailbox_1.mim");
        m->offset = 0;
        m->size = m->packed = at;
        st->word[0] = kHtmlPending;
        return arc_leave_listing_at(h, at) ? 1 : 0;
    }
    if (st->word[0] != kHtmlPending) return -1;
    st->word[0] = 0;
    if (here > fsize) return 0;
    name_plain(m, "Mailbox_2.mim");
    m->offset = here;
    m->size = m->packed = fsize - here;
    return arc_leave_listing_at(h, fsize) ? 1 : 0;
}

// Moves the lines past the separator that begins the message. The first
// step of a listing passes over whatever comes before one (and finding none
// is a bad header); a later step begins on its separator or ends the listing.
bool to_separator(MailLines& lines, int first, arc_status_t* st) {
    const uint8_t* line;
    uint64_t n = 0;
    // The mailbox's first line opens its first message when it begins
    // "From ", whatever follows (a date with a byte changed, say): passing
    // over it would hide that message, which formail and Python's mailbox
    // both give.
    bool first_line = first != 0;
    for (;;) {
        if (!lines.next(&line, &n, kLine)) {
            if (first) st->last_error = ARCERR_BAD_HEADER;
            return false;
        }
        if (is_separator(line, n) || (first_line && mbox_from_at(line, n))) return true;
        first_line = false;
        if (!first) return false;
    }
}

// Reads the message's lines up to the next separator, taking the first
// Subject, From and Message-ID fields into its name; answers where that
// separator begins, or end when none follows. *body_end is where the
// message ends: an empty line before the separator (or the end) belongs to
// the separator, which mailbox writers put in front of every "From " line,
// as Python's mailbox reads it and as a message's Content-Length counts it.
uint64_t read_message(MailLines& lines, MailboxName* name, uint64_t end, uint64_t* body_end) {
    bool subject = false, from = false, msgid = false;
    const uint8_t* line;
    uint64_t n = 0, start = 0;
    uint8_t clean[kLine];
    // Where the last line read starts when it is an empty one; a line longer
    // than the window comes in pieces, and only a piece at a line start is a
    // line (an LF right behind a piece that ended in CR ends that line).
    uint64_t empty_at = UINT64_MAX;
    uint8_t prev_last = '\n';
    while (lines.next(&line, &n, kLine, &start)) {
        for (uint64_t k = 0; k < n; ++k) {
            const uint8_t c = line[k];
            clean[k] = (c == '\t' || c == '\\' || c == '/' || c >= 0x80) ? ' ' : c;
        }
        // The line is tested as it stands, as the next step tests it: a line
        // that only its cleaned copy would make a separator (a byte of 0x80
        // or more where a blank belongs) is no separator to that step, and
        // every message after it would be lost.
        if (n >= 6 && mbox_from_at(line, n)) {
            const uint8_t c = line[5];
            const bool tested = c == '\r' || c == '\n' || !(c == '\t' || c == '\v' || c == '\f' || c == ' ');
            if (tested && is_separator(line, n)) {
                *body_end = empty_at != UINT64_MAX ? empty_at : start;
                return start;
            }
        }
        const bool at_line_start = mail_is_break(prev_last) && !(prev_last == '\r' && line[0] == '\n');
        const bool empty = at_line_start && mail_is_break(line[0]) && (n == 1 || (n == 2 && mail_is_break(line[1])));
        empty_at = empty ? start : UINT64_MAX;
        prev_last = line[n - 1];
        if (!subject && begins(clean, n, "Subject:")) {
            name->field("Subject:", clean + 8, n - 8);
            subject = true;
        } else if (!from && begins(clean, n, "From:")) {
            name->field("From:", clean + 5, n - 5);
            from = true;
        } else if (!msgid && n >= 11 && mime_equal_nocase(clean, "Message-ID:", 11)) {
            name->field("Message-ID:", clean + 11, n - 11);
            msgid = true;
        }
    }
    *body_end = empty_at != UINT64_MAX ? empty_at : end;
    return end;
}

}  // namespace

int mbox_next_message(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    st->last_error = ARCERR_OK;
    m->kind = ARCKIND_FILE;
    if (!h->size_known) {
        st->last_error = ARCERR_READ;
        return 0;
    }
    // The step reads from where the previous one stopped (the status
    // record's resume position) and leaves the file where the next begins.
    const bool new_listing = first || arc_listing_at_start(h);
    const uint64_t here = new_listing ? 0 : st->position;
    if (new_listing) {
        st->counter = 0;
        st->word[0] = 0;
    }
    // Messages are often small: a modest window keeps each step cheap.
    MailInput in(h->file, h->size, true, &h->ctx, here, 8192);
    const int html = html_part(h, m, in, new_listing, here);
    if (html >= 0) return html;
    if (here > static_cast<uint64_t>(INT64_MAX)) {
        st->last_error = ARCERR_READ;
        return 0;
    }
    MailLines lines(&in);
    if (!lines.open(here)) {
        st->last_error = ARCERR_NO_MEMORY;
        return 0;
    }
    if (!to_separator(lines, first, st)) return 0;
    if (st->counter >= kCounterMax) {
        st->last_error = ARCERR_SIZE_LIMIT;
        return 0;
    }
    const uint64_t data = lines.tell();
    MailboxName name;
    uint64_t body_end = 0;
    const uint64_t end = read_message(lines, &name, h->size, &body_end);
    if (!arc_leave_listing_at(h, end)) return 0;
    m->offset = data;
    m->size = m->packed = body_end > data ? body_end - data : 0;
    name.finish(st->counter, m);
    st->counter += 2;
    return 1;
}

int mbox_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    // A separator line that the file ends behind opens a message the file
    // was cut before: no mailbox writer leaves a message without a line.
    if (m->size == 0 && h->size_known && m->offset >= h->size)
        return ARCERR_UNEXPECTED_EOF;
    if (!arc_seek_at(h->file, m->offset, ctx)) return ARCERR_READ;
    const int rc = file_copy_range(out, h->file, m->size, &ctx->progress, ctx);
    return rc == ARCERR_INCOMPLETE_BLOCK ? ARCERR_READ : rc;
}

const arc_format_t arc_format_mbox = {
    .next_entry = mbox_next_message,
    .extract = mbox_extract,
};
