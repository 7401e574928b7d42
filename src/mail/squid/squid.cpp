// Squid proxy-cache object files (little-endian):
//
//   0    u8   marker 3
//   1    u32  metadata length L, counted from offset 0
//   5         records: u8 type, u32 value length, value (type 4: the URL, NUL-terminated)
//   L         the stored HTTP reply: status line, header fields, blank line
//             the reply body, to the end of the file: the one member
//
// The member is named by the URL's last path segment.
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
    if (c.remaining() < 6) return 0;

    // The records, up to the URL.
    const uint8_t* url = nullptr;
    uint32_t url_len = 0;
    while (c.remaining() >= kRecordHead) {
        const uint32_t type = c.u8();
        const uint32_t len = c.u32le();
        // The value must fit, with room to spare, in what is left.
        if (!c.ok() || len >= c.remaining()) return 0;
        if (type == kUrl) {
            url = c.view(len);
            url_len = len;
            break;
        }
        c.skip(len);
        if (!c.ok() || c.remaining() < 6) return 0;
    }
    if (!url) return 0;

    // The stored reply header, read as text through its window.
    MailInput in(f, fsize, true, ctx, meta_len);
    if (mime_detect_header_in(&in, meta_len) != 1) return 0;
    mime_header_rec_t rec;
    uint32_t hlen = 0, status = 0;
    char* copy = mime_parse_headers(ctx, &in, &rec, &hlen, &status, nullptr);
    host_free(copy, ctx);
    if (!copy || status != 0) return 0;
    const uint64_t body = in.pos;
    if (body > fsize) return 0;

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
