// The rows of the format table: ZIP and ZIP self-extractors, JAR (extraction
// only: the core lists nothing for it and makes no state, so its extraction
// answers 22), CRX.
#include "archives/zip/zip.h"
#include "core/formats.h"
#include "abi.h"

namespace {

int zip_row_create(arc_handle_t* h) {
    int err = ARCERR_OK;
    zip_state_t* st = zip_create(&h->ctx, &err);
    if (st) {
        st->size = h->size;
        st->size_known = h->size_known ? 1 : 0;
    }
    h->state = st;
    return err;
}

void zip_row_free(arc_handle_t* h) {
    zip_free(static_cast<zip_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

int zip_row_prestate(arc_handle_t* h, arc_member_t* m) {
    m->prestate = zip_member_rec_create(&h->ctx);
    return m->prestate ? ARCERR_OK : ARCERR_NO_MEMORY;
}

void zip_row_prestate_free(void* rec, host_ctx_t* ctx) { zip_member_rec_free(static_cast<zip_member_rec_t*>(rec), ctx); }

// A listing starts on the first call, or whenever the lister finds the file
// at offset 0: the program passes of a self-extractor may have used the
// first call for members of their own, and they rewind the file before
// handing over. The lister never leaves the file at 0 after a member.
int listing_starts(arc_handle_t* h, int first) {
    auto* st = static_cast<zip_state_t*>(h->state);
    if (first || !st || !st->listing) return 1;
    return arc_listing_at_start(h);
}

int zip_row_next(arc_handle_t* h, arc_member_t* m, int first) {
    int status = ARCERR_OK;
    // A plain ZIP may be searched for and may carry a prefix; a self-extractor
    // was found by its directory, so its members are where that says.
    int plain_zip = h->type == ARCTYPE_ZIP;
    int r = zip_next_entry(h->file, m, listing_starts(h, first), plain_zip, plain_zip, &h->ctx, &status);
    h->status->last_error = status;
    return r;
}

int crx_row_next(arc_handle_t* h, arc_member_t* m, int first) {
    int status = ARCERR_OK;
    int r = crx_next_entry(h->file, m, listing_starts(h, first), &h->ctx, &status);
    h->status->last_error = status;
    return r;
}

}  // namespace

const arc_format_t arc_format_zip = {
    .create = zip_row_create,
    .free = zip_row_free,
    .prestate_create = zip_row_prestate,
    .prestate_free = zip_row_prestate_free,
    .next_entry = zip_row_next,
    .extract = zip_extract,
};

const arc_format_t arc_format_jar = {
    .extract = zip_extract,
};

const arc_format_t arc_format_crx = {
    .create = zip_row_create,
    .free = zip_row_free,
    .prestate_create = zip_row_prestate,
    .prestate_free = zip_row_prestate_free,
    .next_entry = crx_row_next,
    .extract = zip_extract,
};
