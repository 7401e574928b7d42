// Cutting one header block out of the file and picking its values: the
// block is found (mime_block.cpp), the fields the readers use are copied out
// of it and normalised (mime_normalise.cpp), and the values are read from
// that copy (mime_params.cpp). mime_parse.h says how the steps meet.
#include <cstring>

#include "mail/mime/mime_boundary.h"
#include "mail/mime/mime_parse.h"
#include "util/host_mem.h"

namespace {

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

}  // namespace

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
    HeaderStretch w(f, static_cast<uint64_t>(s), block_span(f, s, boundary, &boundary_found, &to_end));
    MimeBlock block;
    if (whole) *whole = true;
    if (!mime_find_block(w, part_header, boundary_found, to_end, &block)) {
        if (boundary_found) {
            // No header fields: the part's body starts after the blank line
            // that ends its (empty) header, when the delimiter line is
            // followed at once by one.
            f->seek(static_cast<uint64_t>(s) + mime_blank_line_at(w));
            return nullptr;
        }
        f->seek(static_cast<uint64_t>(s) + w.size());
        *status = MIME_NOTHING;
        return nullptr;
    }
    // The used fields are copied behind the room their normalised form
    // takes (never more than they are); the RFC 2231 values joined later
    // take no more than that room either.
    const uint64_t kept = mime_keep_used_fields(w, block.start, block.end, nullptr);
    auto* copy = static_cast<char*>(host_calloc(1, 2 * kept + 2, ctx));
    if (!copy) {
        *status = MIME_NO_MEMORY;
        return nullptr;
    }
    auto* raw = reinterpret_cast<uint8_t*>(copy) + kept + 1;
    mime_keep_used_fields(w, block.start, block.end, raw);
    const uint64_t len = mime_normalise(raw, kept, reinterpret_cast<uint8_t*>(copy));
    std::memset(copy + len, 0, 2 * kept + 2 - len);
    f->seek(static_cast<uint64_t>(s) + block.end);
    *header_len = static_cast<uint32_t>(len);
    if (whole) *whole = block.whole;
    mime_pick_values(copy, len, rec, status, f, ctx);
    return copy;
}
