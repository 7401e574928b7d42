// The HFS row: a listing opens the volume (all three trees) and hands out its
// members; extraction works on the open volume in any order.
#include "core/formats.h"
#include "packages/hfs/hfs.h"

namespace {

hfs_volume_t* volume_of(arc_handle_t* h) { return static_cast<hfs_volume_t*>(h->state); }

void hfs_row_free(arc_handle_t* h) {
    if (h->state) hfs_close(volume_of(h), &h->ctx);
    h->state = nullptr;
}

}  // namespace

int hfs_next_entry_row(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    st->last_error = 0;
    if (first || arc_listing_at_start(h) || !h->state) {
        hfs_row_free(h);
        hfs_volume_t* v = nullptr;
        const int rc = hfs_open(&v, h->file, h->size, h->size_known, &h->ctx);
        if (!v) {
            st->last_error = rc;
            return 0;
        }
        h->state = v;
        // A volume read through its alternate header lists with that code.
        st->word[0] = v->from_alternate ? ARCERR_MALFORMED_HEADER : 0;
    }
    bool listed = false;
    const int rc = hfs_next_entry(volume_of(h), m, &listed, &h->ctx);
    if (rc != ARCERR_OK) {
        st->last_error = rc;
        return 0;
    }
    if (!listed) return 0;
    st->last_error = st->word[0];
    return 1;
}

int hfs_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    // An extraction may come before any listing: it opens the volume itself.
    if (!h->state) {
        hfs_volume_t* v = nullptr;
        const int rc = hfs_open(&v, h->file, h->size, h->size_known, &h->ctx);
        if (!v) return rc;
        h->state = v;
    }
    return hfs_extract_member(volume_of(h), m, h->file, out, &h->ctx.progress, &h->ctx);
}

const arc_format_t arc_format_hfs = {
    .free = hfs_row_free,
    .next_entry = hfs_next_entry_row,
    .extract = hfs_extract,
};
