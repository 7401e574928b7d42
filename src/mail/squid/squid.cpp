// Squid proxy-cache object files (little-endian):
//
//   0    u8   marker 3
//   1    u32  metadata length L, counted from offset 0
//   5         records: u8 type, u32 value length, value (type 4: the URL, NUL-terminated)
//   L         the stored HTTP reply: status line, header fields, blank line
//             the reply body, to the end of the file: the one member
//
// The member is named by the URL's last path segment. The records must fill
// the metadata and name the URL, and the reply's header (a status line and
// header fields, whichever and however many the server sent) must end in
// its empty line: an object the walk cannot get through to its body is
// damaged, and told.
#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "mail/squid/squid_probe.h"
#include "mail/mime/mime_headers.h"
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

// The stored reply header: the status line (checked where it opens, as
// detection checks it), then header fields, each a name, optional blanks and
// ':' (a line opening with a blank goes on the field before it), then the
// empty line; LF or CRLF line ends. Any fields, in any number: an HTTP/1.0
// reply, a redirect or a reply without a Content-Type is as whole as any.
// The walk reads the header once, through the view's windows.
enum class ReplyLine : uint8_t {
    Start,      // a line begins
    StartCr,    // a CR opened it: the empty line, when LF follows
    Name,       // in a field's name
    NameBlank,  // blanks after the name, before its ':'
    Text,       // the status line, or a field's value
};

// A field's name: no blank, control byte or the ':' that ends it. Bytes
// above ASCII are let through: HTTP's names are ASCII, but Squid keeps a
// name a server sent with others, and a false alarm costs more than it tells.
bool name_byte(uint8_t c) { return c > 0x20 && c != 0x7F && c != ':'; }

// ARCERR_OK with the body's offset (behind the header's empty line);
// ARCERR_UNEXPECTED_EOF when the file ends before that line (the object was
// cut inside its header); ARCERR_BAD_HEADER when no status line opens it, or
// the header stops at a line that is no field.
int reply_body(host_file_t* f, uint64_t fsize, uint64_t at, host_ctx_t* ctx, uint64_t* body) {
    InputView in(f, ctx);
    {
        ByteCursor c = in.at(at, SQUID_STATUS_LINE_OPENING);
        const uint64_t got = c.remaining();
        const ProbeAnswer status = squid_status_line_at(c.view(got), got);
        if (status == ProbeAnswer::No) return ARCERR_BAD_HEADER;
        if (status == ProbeAnswer::NeedMore) return ARCERR_UNEXPECTED_EOF;
    }
    ReplyLine state = ReplyLine::Text;  // the status line
    bool after_field = false;           // a field's line ended: a blank may go on with it
    for (uint64_t pos = at; pos < fsize;) {
        ByteCursor c = in.at(pos, InputView::kCapacity);
        const uint64_t got = c.remaining();
        const uint8_t* p = c.view(got);
        if (!p || got == 0) break;
        for (uint64_t i = 0; i < got; ++i) {
            const uint8_t b = p[i];
            switch (state) {
                case ReplyLine::Start:
                    if (b == '\n') {
                        *body = pos + i + 1;
                        return ARCERR_OK;
                    }
                    if (b == '\r') state = ReplyLine::StartCr;
                    else if ((b == ' ' || b == '\t') && after_field) state = ReplyLine::Text;
                    else if (name_byte(b)) state = ReplyLine::Name;
                    else return ARCERR_BAD_HEADER;
                    break;
                case ReplyLine::StartCr:
                    if (b != '\n') return ARCERR_BAD_HEADER;
                    *body = pos + i + 1;
                    return ARCERR_OK;
                case ReplyLine::Name:
                case ReplyLine::NameBlank:
                    if (b == ':') {
                        state = ReplyLine::Text;
                        after_field = true;
                    } else if (b == ' ' || b == '\t') {
                        state = ReplyLine::NameBlank;
                    } else if (!(state == ReplyLine::Name && name_byte(b))) {
                        return ARCERR_BAD_HEADER;
                    }
                    break;
                case ReplyLine::Text:
                    if (b == '\n') state = ReplyLine::Start;
                    break;
            }
        }
        pos += got;
    }
    return ARCERR_UNEXPECTED_EOF;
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

    // The stored reply header.
    uint64_t body = 0;
    if (const int rc = reply_body(f, fsize, meta_len, ctx, &body)) {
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
    if (n >= rem) return ProbeAnswer::NeedMore;
    return squid_status_line_at(p + n, rem - n);
}

ProbeAnswer squid_status_line_at(const uint8_t* p, uint64_t rem) {
    constexpr char kOpening[] = "http/1";
    static_assert(sizeof kOpening - 1 == SQUID_STATUS_LINE_OPENING);
    if (rem < SQUID_STATUS_LINE_OPENING) return ProbeAnswer::NeedMore;
    return probe_answer(mime_equal_nocase(p, kOpening, SQUID_STATUS_LINE_OPENING));
}

const arc_format_t arc_format_squid = {
    .next_entry = squid_next_entry,
    .extract = squid_extract,
};
