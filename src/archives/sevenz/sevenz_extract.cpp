// Extracting one 7-Zip member: find its folder, continue that folder when
// the member lies at or after what it holds (solid folders are decoded once
// for members taken in order), or set the folder up from its start, then
// pump until the member's bytes are written.
#include "archives/sevenz/sevenz.h"
#include "abi.h"

namespace {

// Made on the first extraction of a handle: an archive whose every member
// sits in an encrypted folder answers "all encrypted" from then on.
[[nodiscard]] int all_encrypted_test(const sevenz_archive_t* a, sevenz_extract_state_t* st) {
    const sevenz_streams_info_t* si = &a->main_si;
    st->multi_file_first_folder = si->folder_count > 0 && sevenz_substreams_of(si, 0) >= 2;
    if (a->file_count == 1) return ARCERR_OK;
    uint64_t k;
    if (si->folder_count == 1 && st->multi_file_first_folder) {
        if (!si->folders) return ARCERR_UNKNOWN_FORMAT;
        if (!sevenz_folder_of(si, a->entries[0].offset, &k)) return ARCERR_BAD_HEADER;
        if (!sevenz_folder_encrypted(&si->folders[k])) return ARCERR_OK;
        st->all_encrypted = 1;
        return ARCERR_ALL_ENCRYPTED;
    }
    for (uint64_t i = 0; i < a->file_count; ++i) {
        if (!sevenz_folder_of(si, a->entries[i].offset, &k)) return ARCERR_BAD_HEADER;
        if (!sevenz_folder_encrypted(&si->folders[k])) return ARCERR_OK;
    }
    st->all_encrypted = 1;
    return ARCERR_ALL_ENCRYPTED;
}

// Codes of the output side leave the folder sound: the next member of the
// same folder may still be extracted.
bool output_side(int code) { return code == ARCERR_WRITE || code == ARCERR_SIZE_LIMIT || code == ARCERR_ABORTED; }

[[nodiscard]] int extract_member(arc_handle_t* h, host_file_t* out, sevenz_extract_state_t* st) {
    if (st->all_encrypted) return ARCERR_ALL_ENCRYPTED;
    sevenz_archive_t* a = st->archive;
    uint64_t index = h->status->counter;
    const sevenz_entry_t* e = sevenz_get_entry(a, index);
    if (!e) return ARCERR_NOT_FOUND;
    if (e->is_dir || e->is_anti || e->size == 0) return ARCERR_OK;
    host_ctx_t* ctx = &h->ctx;
    if (st->first_extract) {
        if (const int rc = all_encrypted_test(a, st)) return rc;
    }

    const sevenz_streams_info_t* si = &a->main_si;
    uint64_t k;
    if (!sevenz_folder_of(si, e->offset, &k)) return ARCERR_UNSUPPORTED_TYPE;
    sevenz_folder_decoder_t* d = &a->folder;
    bool resume = d->active && d->folder_index == k && e->offset >= d->position - d->held;
    if (!resume) {
        sevenz_folder_free(d, ctx);
        *d = sevenz_folder_decoder_t{};
        d->folder_index = k;
        d->folder = &si->folders[k];
        d->si = si;
        d->sizes = &si->unpack[k];
        d->position = si->folder_starts[k];
        d->file = a->file;
        d->budget.cap = a->memory_cap;
        d->active = 1;
        const int rc = sevenz_folder_init(d, a->data_base, ctx);
        if (rc != ARCERR_OK) {
            d->sticky = rc;
            return rc;
        }
    }
    d->entry = index;
    if (!a->file) return ARCERR_BAD_HANDLE;

    // The member that ends its folder ends where the folder's streams end: a
    // failure past its last byte is a damaged end of those streams, told
    // with it.
    const bool ends_folder = e->offset + e->size == si->folder_starts[k + 1];
    sevenz_sink_t sink = {e->offset, e->size, 0, out, nullptr, &ctx->progress, st->multi_file_first_folder};
    int rc = sevenz_folder_drain(d, &sink, ctx);
    if (resume && d->sticky) {
        // The folder failed further on: this member gets the bytes decoded
        // before the failure, and the failure's code unless they make it whole.
        if (rc != ARCERR_OK) return rc;
        return sink.done == e->size && !ends_folder ? ARCERR_OK : d->sticky;
    }
    while (rc == ARCERR_OK && sink.done < e->size) {
        bool progress;
        rc = sevenz_folder_pass(d, ctx, &progress);
        if (!progress) {
            // Nothing moves any more and the member is short: the bytes that
            // decoded stay written, and the answer says why it ended.
            if (rc == ARCERR_OK) rc = d->truncated ? ARCERR_UNEXPECTED_EOF : ARCERR_BAD_DATA;
            break;
        }
        const int wrc = sevenz_folder_drain(d, &sink, ctx);
        if (wrc != ARCERR_OK) rc = wrc;
    }
    if (output_side(rc)) return rc;
    if (rc == ARCERR_OK && ends_folder) rc = sevenz_folder_finish(d, ctx);
    d->sticky = rc;
    // A coder that failed beyond the member's end fails the members after
    // it; this one came out whole.
    if (sink.done == e->size && !ends_folder) return ARCERR_OK;
    return rc;
}

}  // namespace

int sevenz_extract(arc_handle_t* h, arc_member_t* /*m*/, host_file_t* out) {
    auto* st = static_cast<sevenz_extract_state_t*>(h->state);
    if (!st) return ARCERR_BAD_HANDLE;
    st->ctx = &h->ctx;
    int rc = extract_member(h, out, st);
    st->first_extract = 0;
    return rc;
}
