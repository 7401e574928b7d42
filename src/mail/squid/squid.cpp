// Squid proxy-cache object files (little-endian):
//
//   0    u8   marker 3
//   1    u32  metadata length L, counted from offset 0
//   5         records: u8 type, u32 value length, value (type 4: the URL, NUL-terminated)
//   L         the stored HTTP reply: status line, header fields, blank line
//             the reply body, to the end of the file: the one member
//
// The member is named by the URL's last path segment. The records must fill
// the metadata and name the URL, and the reply's header must end in its
// empty line: an object the walk cannot get through to its body is damaged,
// and told.
#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "mail/squid/squid_probe.h"
#include "mail/mime/mime_headers.h"
#include "util/host_mem.h"
#include "util/byte_view.h"

namespace {

constexpr uint8_t kMarker = SQUID_META_MARKER;
constexpr uint32_t kMinMeta = 11;
constexpr uint32_t kMaxMeta = 4101;
constexpr uint32_t kRecordHead = 5;
constexpr uint8_t kUrl = 4;
// Record types: 0 is never written; Squid skips types newer than its own up
// to 22 and takes higher ones (a signed char: 128 on as well) for damage.
constexpr uint8_t kVoid = 0;
constexpr uint8_t kTypeLimit = 23;
// How far the end of a damaged reply header is looked for at a time.
constexpr uint64_t kSearchStep = 4096;

// The metadata's records, walked to their end: together they fill the
// metadata up to the stored reply. ARCERR_OK with the first URL record's
// value; ARCERR_BAD_HEADER when a record runs past the metadata, has a type
// no Squid writes, or no record names the URL (every object Squid writes
// does): the walk cannot account for the bytes before the reply.
int walk_records(ByteCursor& c, const uint8_t** url, uint32_t* url_len) {
    *url = nullptr;
    *url_len = 0;
    while (c.remaining() > 0) {
        const uint32_t type = c.u8();
        const uint32_t len = c.u32le();
        if (!c.ok() || len > c.remaining() || type == kVoid || type >= kTypeLimit) return ARCERR_BAD_HEADER;
        const uint8_t* value = c.view(len);
        if (type == kUrl && !*url) {
            *url = value;
            *url_len = len;
        }
    }
    return *url ? ARCERR_OK : ARCERR_BAD_HEADER;
}

// True when an empty line ends the text before `at` (LF or CRLF endings).
bool ends_with_empty_line(MailInput* in, uint64_t at) {
    if (at < 2) return false;
    const uint64_t from = at < 4 ? 0 : at - 4;
    uint64_t got = 0;
    const uint8_t* p = in->view(from, at - from, &got);
    if (!p || got != at - from) return false;
    const uint8_t* e = p + got;
    if (e[-1] != '\n') return false;
    return e[-2] == '\n' || (got >= 3 && e[-2] == '\r' && e[-3] == '\n');
}

// True when an empty line stands anywhere from `at` to the file's end.
bool empty_line_after(MailInput* in, uint64_t at) {
    uint8_t before = '\n';  // the reply's first line is no empty one: at opens it
    bool after_lf = false;
    for (uint64_t pos = at; pos < in->size;) {
        uint64_t got = 0;
        const uint8_t* p = in->view(pos, kSearchStep, &got);
        if (!p || got == 0) return false;
        for (uint64_t i = 0; i < got; ++i) {
            const uint8_t c = p[i];
            if (c == '\n' && after_lf) return true;
            if (c == '\n') after_lf = true;
            else if (!(c == '\r' && before == '\n')) after_lf = false;
            before = c;
        }
        pos += got;
    }
    return false;
}

// True when the file's last byte ends no line.
bool ends_inside_a_line(MailInput* in) {
    uint64_t got = 0;
    const uint8_t* p = in->size ? in->view(in->size - 1, 1, &got) : nullptr;
    return p && got == 1 && *p != '\n';
}

// The stored reply header at `at`, read as mail header text: ARCERR_OK with
// the body's offset (behind the header's empty line); ARCERR_UNEXPECTED_EOF
// when the file ends before that line (the object was cut inside its
// header); ARCERR_BAD_HEADER when no header stands there, or one that stops
// at a line that is no field; ARCERR_NO_MEMORY.
int reply_body(MailInput* in, uint64_t at, host_ctx_t* ctx, uint64_t* body) {
    if (!in->ready()) return ARCERR_NO_MEMORY;
    uint32_t hlen = 0, status = 0;
    char* copy = nullptr;
    if (mime_detect_header_in(in, at) == 1) {
        mime_header_rec_t rec;
        in->seek(at);
        copy = mime_parse_headers(ctx, in, &rec, &hlen, &status, nullptr);
        host_free(copy, ctx);
        if (status == ARCERR_NO_MEMORY) return ARCERR_NO_MEMORY;
    }
    // A value given twice (ARCERR_MALFORMED_HEADER) still leaves the header
    // whole: Squid stored the reply as the server sent it.
    if (copy && in->pos <= in->size && ends_with_empty_line(in, in->pos)) {
        *body = in->pos;
        return ARCERR_OK;
    }
    // A header whose fields run to the file's end was cut there, and so was
    // one the file ends inside a line of, no empty line anywhere behind it
    // (a field's name cut short reads as a line of text). One that stops at
    // a whole line that is no field, or is no header at all, is damaged.
    const bool cut = (copy && in->pos >= in->size) || (!empty_line_after(in, at) && ends_inside_a_line(in));
    return cut ? ARCERR_UNEXPECTED_EOF : ARCERR_BAD_HEADER;
}

// Lists the one member, the reply's body. An object whose metadata or reply
// header the walk cannot get through to the body lists nothing and ends with
// the damage.
int squid_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    host_file_t* f = h->file;
    h->status->last_error = ARCERR_OK;
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->flags = 0;
    m->fmt_value = 0;
    m->kind = ARCKIND_FILE;
    if (!first && !arc_listing_at_start(h)) return 0;
    if (!h->size_known) return 0;
    const uint64_t fsize = h->size;

    // The marker and metadata length, then the records (at most 4096 bytes,
    // within one view).
    InputView view(f, ctx);
    ByteCursor head = view.at(0, kRecordHead);
    const uint32_t marker = head.u8();
    const uint32_t meta_len = head.u32le();
    if (!head.ok() || marker != kMarker) return 0;
    if (meta_len < kMinMeta || meta_len > kMaxMeta) return 0;
    ByteCursor c = view.at(kRecordHead, meta_len - kRecordHead);
    if (c.remaining() < meta_len - kRecordHead) {
        // The file ends inside the metadata: no reply to read.
        h->status->last_error = ARCERR_UNEXPECTED_EOF;
        return 0;
    }
    const uint8_t* url = nullptr;
    uint32_t url_len = 0;
    if (const int rc = walk_records(c, &url, &url_len)) {
        h->status->last_error = rc;
        return 0;
    }

    // The stored reply header, read as text through its window.
    MailInput in(f, fsize, true, ctx, meta_len);
    uint64_t body = 0;
    if (const int rc = reply_body(&in, meta_len, ctx, &body)) {
        h->status->last_error = rc;
        return 0;
    }

    // The last path segment of the URL.
    uint64_t end = 0;
    while (end < url_len && url[end] != 0) ++end;
    uint64_t slash = end;
    for (uint64_t k = end; k > 0; --k) {
        if (url[k - 1] == '/') {
            slash = k - 1;
            break;
        }
    }
    if (slash < end) {
        uint64_t n = end - slash - 1;
        const uint64_t cap = url_len > 0 ? url_len - 1 : 0;
        if (n > cap) n = cap;
        if (n > ARC_NAME_MAX - 1) n = ARC_NAME_MAX - 1;
        std::memcpy(m->name, url + slash + 1, n);
        m->name[n] = 0;
    }
    m->offset = body;
    m->packed = fsize;
    m->size = fsize - body;
    // One member: the file is left past 0, so the next step ends the listing.
    return arc_leave_listing_at(h, m->offset) ? 1 : 0;
}

int squid_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    if (m->size == 0 && h->size_known && h->size >= m->offset) m->size = h->size - m->offset;
    if (!arc_seek_at(h->file, m->offset, ctx)) return ARCERR_READ;
    const int rc = file_copy_range(out, h->file, m->size, &ctx->progress, ctx);
    return rc == ARCERR_INCOMPLETE_BLOCK ? ARCERR_READ : rc;
}

}  // namespace

ProbeAnswer squid_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem == 0) return ProbeAnswer::NeedMore;
    if (p[0] != kMarker) return ProbeAnswer::No;
    // The whole metadata length, not only its low byte: objects with long
    // URLs have metadata of more than 255 bytes.
    ByteCursor c(p, rem);
    c.skip(SQUID_META_LENGTH_AT);
    const uint32_t n = c.u32le();
    if (!c.ok()) return ProbeAnswer::NeedMore;
    if (n < 6) return ProbeAnswer::No;
    if (static_cast<uint64_t>(n) + 5 >= rem) return ProbeAnswer::NeedMore;
    return probe_answer(mime_equal_nocase(p + n, "http", 4) && p[n + 4] == '/' && p[n + 5] == '1');
}

const arc_format_t arc_format_squid = {
    .next_entry = squid_next_entry,
    .extract = squid_extract,
};
