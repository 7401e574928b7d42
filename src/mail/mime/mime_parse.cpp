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
uint64_t block_span(MailInput* f, uint64_t s, const char* boundary, bool* found, bool* to_end) {
    *found = false;
    uint64_t size = 0;
    *to_end = mime_input_size(f, &size) && size >= s;
    uint64_t span = *to_end ? size - s : MailInput::kWindow;
    if (boundary && boundary[0]) {
        uint64_t at = 0;
        if (mime_find_boundary(f, boundary, MIME_AT_HYPHENS, &at) != 0 && at >= s) {
            *found = true;
            *to_end = false;
            span = at - s;
        }
    }
    f->seek(s);
    return span;
}

}  // namespace

char* mime_parse_headers(host_ctx_t* ctx, MailInput* f, mime_header_rec_t* rec, uint32_t* header_len,
                         uint32_t* status, const char* boundary, MimeParseNotes* notes) {
    uint32_t dummy_status = 0, dummy_len = 0;
    MimeParseNotes dummy_notes;
    if (!status) status = &dummy_status;
    if (!header_len) header_len = &dummy_len;
    if (!notes) notes = &dummy_notes;
    *header_len = 0;
    std::memset(rec, 0, sizeof *rec);
    *status = ARCERR_OK;
    *notes = MimeParseNotes{};
    if (!f->ready()) {
        *status = ARCERR_NO_MEMORY;
        return nullptr;
    }
    const uint64_t s = f->pos;
    bool boundary_found = false, to_end = false;
    const bool part_header = boundary && boundary[0];
    HeaderStretch w(f, s, block_span(f, s, boundary, &boundary_found, &to_end));
    MimeBlock block;
    if (!mime_find_block(w, part_header, boundary_found, to_end, &block)) {
        if (boundary_found) {
            // No header fields: the part's body starts after the blank line
            // that ends its (empty) header, when the delimiter line is
            // followed at once by one.
            f->seek(s + mime_blank_line_at(w));
            return nullptr;
        }
        f->seek(s + w.size());
        notes->no_block = true;
        return nullptr;
    }
    // The used fields are copied behind the room their normalised form
    // takes (never more than they are); the RFC 2231 values joined later
    // take no more than that room either.
    const uint64_t kept = mime_keep_used_fields(w, block.start, block.end, nullptr);
    auto* copy = static_cast<char*>(host_calloc(1, 2 * kept + 2, ctx));
    if (!copy) {
        *status = ARCERR_NO_MEMORY;
        return nullptr;
    }
    auto* raw = reinterpret_cast<uint8_t*>(copy) + kept + 1;
    mime_keep_used_fields(w, block.start, block.end, raw);
    const uint64_t len = mime_normalise(raw, kept, reinterpret_cast<uint8_t*>(copy));
    std::memset(copy + len, 0, 2 * kept + 2 - len);
    f->seek(s + block.end);
    *header_len = static_cast<uint32_t>(len);
    mime_pick_values(copy, len, rec, &notes->twice, f, ctx);
    // A value given twice keeps its first; the block is still read, and
    // its member listed, with the soft code.
    if (notes->twice != MimeTwice::None) *status = ARCERR_MALFORMED_HEADER;
    return copy;
}
