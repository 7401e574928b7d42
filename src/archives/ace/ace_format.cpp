// The ACE row of the format table: the lister keeps the archive state, with
// the offset of the next header, in h->state from the first call to the end.
#include "archives/ace/ace.h"
#include "core/formats.h"
#include "core/input.h"
#include "abi.h"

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
        if (const int rc = ace_open(&st, h->file, h->size, h->size_known, ctx)) {
            s->last_error = rc;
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
    bool listed = false;
    if (const int rc = ace_next_entry(st, m, h->file, ctx, &listed)) {
        s->last_error = rc;
        drop_state(h);
        return 0;
    }
    if (listed) {
        // The file never rests at the start between members: that would start a listing.
        if (!arc_leave_listing_at(h, st->pos)) {
            drop_state(h);
            return 0;
        }
        return 1;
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
