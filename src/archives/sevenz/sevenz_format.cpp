// The 7-Zip row of the format table (types 34 and 35): the reader's state
// made at open, the lister that builds the archive into it on the first call
// of a listing, the extractor and the free.
#include <cstring>

#include "archives/sevenz/sevenz.h"
#include "core/formats.h"
#include "archives/sevenz/sevenz_probe.h"
#include "abi.h"
#include "util/utf8.h"

namespace {

int sevenz_state_create(arc_handle_t* h) {
    auto* st = static_cast<sevenz_extract_state_t*>(host_calloc(1, sizeof(sevenz_extract_state_t), &h->ctx));
    if (!st) return ARCERR_NO_MEMORY;
    st->ctx = &h->ctx;
    st->first_extract = 1;
    h->state = st;
    return ARCERR_OK;
}

void sevenz_state_free(arc_handle_t* h) {
    auto* hs = static_cast<sevenz_extract_state_t*>(h->state);
    if (!hs) return;
    if (hs->archive) sevenz_destroy(hs->archive, &h->ctx);
    host_free(hs, &h->ctx);
    h->state = nullptr;
}

// What the listing can tell of a member's folder before anything is decoded:
// that 7zAES locks it (flagged, as its extraction refuses it), or that its
// coders or their graph are damaged (properties a method cannot take, an
// input fed by a later coder: listed with the code its extraction answers).
// A method this reader does not decode is no fault of the archive: its
// members are listed as they are.
void tell_folder(sevenz_archive_t* a, const sevenz_entry_t* e, arc_member_t* m, arc_status_t* st) {
    const sevenz_streams_info_t* si = &a->main_si;
    uint64_t k;
    if (e->size == 0 || !sevenz_folder_of(si, e->offset, &k)) return;
    if (a->judged != k + 1) {
        a->judged = k + 1;
        a->judged_flags = 0;
        a->judged_code = ARCERR_OK;
        if (sevenz_folder_encrypted(&si->folders[k])) {
            a->judged_flags = ARCFLAG_ENCRYPTED;
        } else {
            bool unknown_method = false;
            const int rc = sevenz_folder_check(si, k, &unknown_method);
            if (!unknown_method) a->judged_code = rc;
        }
    }
    m->flags |= a->judged_flags;
    if (a->judged_code) st->last_error = a->judged_code;
}

}  // namespace

// A listing starts on the first call, or when the file stands at 0 again (the
// program passes of a self-extractor rewind when they end): the archive is
// built then, and later calls only walk its entries. Its reads leave the file
// past the signature header, never at 0.
int sevenz_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    auto* hs = static_cast<sevenz_extract_state_t*>(h->state);
    if (!hs) {
        st->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    host_ctx_t* ctx = &h->ctx;
    if (first || arc_listing_at_start(h)) {
        if (hs->archive) {
            sevenz_destroy(hs->archive, ctx);
            hs->archive = nullptr;
        }
        sevenz_archive_t* a = nullptr;
        int rc = sevenz_create(&a, ctx, h->file);
        if (rc != ARCERR_OK) {
            st->last_error = rc;
            return 0;
        }
        hs->archive = a;
        st->counter = 0;
        uint64_t start = 0;
        if (!sevenz_find_start(h->file, 0, h->size, h->size_known, &start, ctx)) {
            st->last_error = ARCERR_UNKNOWN_FORMAT;
            return 0;
        }
        rc = sevenz_open(a, start, h->size, h->size_known, ctx);
        if (rc != ARCERR_OK) {
            st->last_error = rc;
            return 0;
        }
    } else {
        ++st->counter;
        // A member's own status does not outlive it; an open that failed
        // stays told.
        if (hs->archive && hs->archive->opened) st->last_error = ARCERR_OK;
    }
    // An anti-item (a difference archive's "delete this path") is no member:
    // it has no bytes to scan or write, and a host that took it for an empty
    // file or folder would make one the archive does not hold. It is passed
    // over, as 7zz x passes it.
    const sevenz_entry_t* e = sevenz_get_entry(hs->archive, st->counter);
    while (e && e->is_anti) e = sevenz_get_entry(hs->archive, ++st->counter);
    if (!e) {
        if (hs->archive && hs->archive->unchecked) st->last_error = hs->archive->unchecked;
        return 0;
    }
    if (e->name) {
        const size_t n = utf8_fit(e->name, std::strlen(e->name), ARC_NAME_MAX - 1);
        std::memcpy(m->name, e->name, n);
        m->name[n] = 0;
        m->converted = {m->name, static_cast<uint32_t>(n), "UTF-8"};
    }
    m->size = e->size;
    m->packed = 0;
    m->kind = e->is_dir ? ARCKIND_DIR : e->is_link ? ARCKIND_FILE | ARCKIND_LINK : ARCKIND_FILE;
    m->offset = e->offset;
    m->crc = e->crc;
    m->flags = 0;
    m->fmt_value = 0;
    st->last_error = ARCERR_OK;
    tell_folder(hs->archive, e, m, st);
    return 1;
}

const arc_format_t arc_format_sevenz = {
    .create = sevenz_state_create,
    .free = sevenz_state_free,
    .next_entry = sevenz_next_entry,
    .extract = sevenz_extract,
};
