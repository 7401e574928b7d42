// Pegasus mailboxes (.pmm): a 128-byte file header, then messages one after
// another, each ended by a 0x1A byte at a line start:
//
//   0     128 bytes   folder header
//   128   message     header block, blank line, body
//         0x1A        (after CR or LF)
//         message ... 0x1A ...
//
// Each message is a member "Mailbox_[Subject:...][From:...]N.mim", N = 0, 1,
// 2, ...; it ends where the extractor stops, before the 0x1A.
//
// The folder is a stream of text of any length: the listing scans it through
// its one window (mail/mail_input.h), filled by arc_read_at from its own
// offsets, and the extractor copies the message in pieces until its end mark.
#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "mail/mbox/mbox.h"
#include "mail/mime/mime_headers.h"
#include "mail/mime/mime_lines.h"
#include "mail/pegasus/pegasus_probe.h"

namespace {

constexpr uint64_t kFolderHeader = PEGASUS_FOLDER_HEADER;
constexpr uint64_t kLine = 1024;
constexpr uint64_t kWindow = 1024;
// The longest of the names that start a message, less one.
constexpr uint64_t kNameTail = 13;
constexpr uint8_t kEnd = 0x1A;

bool begins_nocase(const uint8_t* p, uint64_t n, const char* s) {
    const uint64_t k = std::strlen(s);
    return n >= k && mime_equal_nocase(p, s, k);
}

bool starts_message(const uint8_t* p, uint64_t n) {
    return begins_nocase(p, n, "Return-Path: ") || begins_nocase(p, n, "Received: ") || begins_nocase(p, n, "From: ");
}

// The first message after the folder header: at 128 when the line there
// starts one, else the first place a starting name stands, in *at; false
// for none.
bool first_message(MailInput* in, uint64_t fsize, uint64_t* at) {
    uint64_t n = 0;
    const uint8_t* buf = in->view(kFolderHeader, kLine, &n);
    if (n == 0) return false;
    if (starts_message(buf, n)) {
        *at = kFolderHeader;
        return true;
    }
    uint64_t base = kFolderHeader;
    while (base < fsize) {
        buf = in->view(base, kWindow, &n);
        if (n == 0) return false;
        uint64_t next = base + n;
        for (uint64_t i = 0; i < n; ++i) {
            if (buf[i] != 'R' && buf[i] != 'F') continue;
            if (n - i < kNameTail && n == kWindow) {
                // Too close to the window's end to tell: start the next one here.
                next = base + i;
                break;
            }
            if (starts_message(buf + i, n - i)) {
                *at = base + i;
                return true;
            }
        }
        if (next == base) next = base + 1;
        base = next;
    }
    return false;
}

int pegasus_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    host_file_t* f = h->file;
    arc_status_t* st = h->status;
    st->last_error = ARCERR_OK;
    m->name[0] = 0;
    m->kind = ARCKIND_FILE;
    if (!h->size_known) return 0;
    const uint64_t fsize = h->size;
    // Messages are often small: a modest window keeps each step cheap.
    MailInput in(f, fsize, true, ctx, 0, 8192);
    if (!in.ready()) {
        st->last_error = ARCERR_NO_MEMORY;
        return 0;
    }
    uint64_t start = 0;
    if (first || arc_listing_at_start(h)) {
        st->counter = 0;
        if (!first_message(&in, fsize, &start)) {
            st->last_error = ARCERR_NO_FILES;
            return 0;
        }
    } else {
        // Where the previous step stopped.
        if (h->status->position >= fsize) return 0;
        start = h->status->position;
    }
    if (mime_detect_header_in(&in, start) != 1) return 0;
    m->offset = start;

    MailLines lines(&in);
    if (!lines.open(start)) {
        st->last_error = ARCERR_NO_MEMORY;
        return 0;
    }
    MailboxName name;
    bool subject = false, from = false;
    const uint8_t* line;
    uint64_t n = 0;
    uint8_t clean[kLine];
    // The line breaks left behind the previous message's 0x1A come before
    // the header; a blank line after a header line ends it.
    bool in_header = false;
    while (!(subject && from) && lines.next(&line, &n, kLine)) {
        if (n == 0 || line[0] == kEnd) break;
        if (line[0] == '\n' || line[0] == '\r') {
            if (in_header) break;
            continue;
        }
        in_header = true;
        uint64_t k = 0;
        for (; k < n && line[k] != '\r' && line[k] != '\n'; ++k) {
            const uint8_t c = line[k];
            clean[k] = (c == '\t' || c == '\v' || c == '\f' || c == '\\' || c == '/' || c >= 0x80) ? ' ' : c;
        }
        if (!subject && begins_nocase(clean, k, "Subject:")) {
            name.field("Subject:", clean + 8, k - 8);
            subject = true;
        } else if (!from && begins_nocase(clean, k, "From:")) {
            name.field("From:", clean + 5, k - 5);
            from = true;
        }
    }
    name.finish(st->counter, m);
    ++st->counter;

    // The message ends at a 0x1A that follows CR or LF, as the extractor
    // stops there; another 0x1A is part of the message.
    uint64_t pos = start, end = fsize, after = end;
    uint8_t prev = 0;
    while (pos < fsize) {
        uint64_t got = 0;
        const uint8_t* p = in.view(pos, 8192, &got);
        if (got == 0) break;
        bool found = false;
        for (uint64_t i = 0; i < got; ++i) {
            if (p[i] == kEnd && (prev == '\r' || prev == '\n')) {
                end = pos + i;
                after = end + 1;
                found = true;
                break;
            }
            prev = p[i];
        }
        if (found) break;
        pos += got;
    }
    m->size = m->packed = end - start;
    // The next step begins here.
    return arc_leave_listing_at(h, after) ? 1 : 0;
}

int pegasus_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    if (!arc_seek_at(h->file, m->offset, ctx)) return ARCERR_READ;
    const int rc = file_copy_range(out, h->file, m->size, &ctx->progress, ctx);
    return rc == ARCERR_INCOMPLETE_BLOCK ? ARCERR_READ : rc;
}

}  // namespace

const arc_format_t arc_format_pegasus = {
    .next_entry = pegasus_next_entry,
    .extract = pegasus_extract,
};
