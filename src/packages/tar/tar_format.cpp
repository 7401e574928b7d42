// The TAR row of the format table and its listing glue: the lister state is
// made on the first call and kept in the handle's state until the handle
// closes; a new listing (first, or the frame's rewind) starts its offset
// over; member names are made safe before they are handed out.
#include "core/formats.h"
#include "abi.h"
#include "packages/tar/tar.h"
#include "util/names.h"

namespace {

int tar_list(arc_handle_t* h, arc_member_t* m, int first) {
    auto* st = static_cast<tar_state_t*>(h->state);
    if (!st) {
        int rc = tar_open(&st, h->file, h->size, h->size_known, &h->ctx);
        if (rc) {
            h->status->last_error = rc;
            return 0;
        }
        h->state = st;
    } else if (first || arc_listing_at_start(h)) {
        st->pos = 0;
    }
    h->status->last_error = 0;
    int soft = 0;
    bool got = false;
    int rc = tar_next_entry(st, m, &soft, &got);
    if (rc == 0 && got) {
        h->status->last_error = soft;
        name_make_safe(reinterpret_cast<uint8_t*>(m->name), str_nlen(m->name, ARC_NAME_MAX));
        return 1;
    }
    h->status->last_error = rc ? rc : soft;
    return 0;
}

void tar_free_state(arc_handle_t* h) {
    tar_close(static_cast<tar_state_t*>(h->state));
    h->state = nullptr;
}

}  // namespace

const arc_format_t arc_format_tar = {
    .free = tar_free_state,
    .next_entry = tar_list,
    .extract = tar_extract,
};
