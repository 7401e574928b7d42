// The ACE row of the format table: the lister keeps the archive state, with
// the offset of the next header, in h->state from the first call to the end.
#include "archives/ace/ace.h"
#include "core/formats.h"
#include "core/input.h"
#include "abi.h"

int ace_map_error(int code) {
    switch (static_cast<ace_status>(code)) {
        case ACE_OK:
        case ACE_END: return ARCERR_OK;
        case ACE_NO_MEMORY: return ARCERR_NO_MEMORY;
        case ACE_BAD_ARGUMENT: return ARCERR_BAD_HANDLE;
        case ACE_BAD_FORMAT: return ARCERR_BAD_FORMAT;
        case ACE_READ: return ARCERR_READ;
        case ACE_WRITE: return ARCERR_WRITE;
        case ACE_UNSUPPORTED: return ARCERR_UNSUPPORTED_METHOD;
        case ACE_BAD_DATA: return ARCERR_BAD_DATA;
        case ACE_SIZE_LIMIT: return ARCERR_SIZE_LIMIT;
        case ACE_SHORT: return ARCERR_UNEXPECTED_EOF;
        case ACE_VERSION: return ARCERR_UNSUPPORTED_VERSION;
        case ACE_NOT_FOUND: return ARCERR_NOT_FOUND;
        case ACE_ENCRYPTED: return ARCERR_ENCRYPTED;
        case ACE_SPLIT: return ARCERR_MULTI_VOLUME;
        case ACE_TOTAL_LOSS: return ARCERR_TOTAL_LOSS;
        case ACE_ALL_ENCRYPTED: return ARCERR_ALL_ENCRYPTED;
        case ACE_MALFORMED: return ARCERR_MALFORMED_HEADER;
        case ACE_ABORTED: return ARCERR_ABORTED;
    }
    return -1;  // no code of this reader: nothing answers it
}

namespace {

void drop_state(arc_handle_t* h) {
    if (!h->state) return;
    ace_close(static_cast<ace_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

int ace_list(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    arc_status_t* s = h->status;
    if (first || arc_listing_at_start(h)) {
        drop_state(h);
        ace_state_t* st = nullptr;
        int rc = ace_open(&st, h->file, h->file_size, ctx);
        if (rc) {
            s->last_error = static_cast<uint32_t>(ace_map_error(rc));
            return 0;
        }
        h->state = st;
        s->last_error = 0;
    }
    auto* st = static_cast<ace_state_t*>(h->state);
    if (!st) {
        // An earlier failure closed the state: the listing stays ended.
        return 0;
    }
    int rc = ace_next_entry(st, m, h->file, ctx);
    if (rc == ACE_OK || rc == ACE_SPLIT) {
        // The file never rests at the start between members: that would start a listing.
        if (!arc_leave_listing_at(h, st->pos)) {
            drop_state(h);
            return 0;
        }
        return 1;
    }
    if (rc != ACE_END) {
        s->last_error = static_cast<uint32_t>(ace_map_error(rc));
        drop_state(h);
        return 0;
    }
    // The end, with the state kept for extraction: a header that failed its
    // CRC on the way, or an archive of no file at all, is told.
    if (st->headers_damaged)
        s->last_error = ARCERR_MALFORMED_HEADER;
    else if (!st->members)
        s->last_error = ARCERR_NO_FILES;
    return 0;
}

}  // namespace

const arc_format_t arc_format_ace = {
    .free = drop_state,
    .next_entry = ace_list,
    .extract = ace_extract,
};
