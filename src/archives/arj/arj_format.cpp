#include <cstring>

#include "archives/arj/arj.h"
#include "core/formats.h"
#include "core/input.h"

namespace {

// The reader's state (h->state), made when a listing finds its main header:
// where the next file header lies.
struct arj_listing_t {
    uint64_t next;
};

void drop_listing(arc_handle_t* h) {
    host_free(h->state, &h->ctx);
    h->state = nullptr;
}

}  // namespace

// A listing starts by looking for the main header (a self-extractor's stub
// may come first); each call then reads the file header the previous one
// pointed at, and leaves the file there too, never at the start.
int arj_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* s = h->status;
    host_ctx_t* ctx = &h->ctx;
    m->crc = 0;
    m->flags = 0;
    s->last_error = 0;
    auto* ls = static_cast<arj_listing_t*>(h->state);
    arj_header_t hd;
    int main_warning = 0;
    if (first || !ls || arc_listing_at_start(h)) {
        drop_listing(h);
        uint64_t main = 0;
        bool found = false;
        if (const int rc = arj_find_main_header(h->file, h->size, &main, &found, ctx)) {
            s->last_error = rc;
            return 0;
        }
        if (!found) {
            // No whole main header: a file cut or damaged there (one of fewer
            // than 3 bytes holds nothing to tell).
            if (h->size >= 3) s->last_error = ARCERR_BAD_HEADER;
            return 0;
        }
        const int rc = arj_read_header(h->file, h->size, main, &hd, ctx);
        if (rc != 0 && rc != ARCERR_MALFORMED_HEADER) {
            if (!hd.end) s->last_error = rc;
            return 0;
        }
        ls = static_cast<arj_listing_t*>(host_calloc(1, sizeof(arj_listing_t), ctx));
        if (!ls) {
            s->last_error = ARCERR_NO_MEMORY;
            return 0;
        }
        h->state = ls;
        ls->next = hd.data_offset;
        // A main header that fails its CRC is told with the first member.
        main_warning = rc;
    }
    const uint64_t pos = ls->next;
    const int rc = arj_read_header(h->file, h->size, pos, &hd, ctx);
    if (rc != 0 && rc != ARCERR_MALFORMED_HEADER) {
        if (!hd.end) {
            s->last_error = rc;
            return 0;
        }
        // The end mark ends the archive only when no header of it stands
        // behind: a header whose size was set to 0 hides every member after it.
        bool told = false;
        const int after = arj_headers_after_end(h->file, h->size, pos, &told, ctx);
        s->last_error = after ? after : told ? ARCERR_BAD_HEADER : main_warning;
        return 0;
    }
    // A header that fails its CRC is listed with the warning its extraction
    // answers.
    if (rc != 0 || main_warning != 0) s->last_error = ARCERR_MALFORMED_HEADER;
    m->offset = pos;
    m->kind = hd.file_type == ARJ_TYPE_DIR ? ARCKIND_DIR : ARCKIND_FILE;
    if (hd.flags & ARJ_FLAG_GARBLED) m->flags |= ARCFLAG_ENCRYPTED;
    m->crc = hd.crc;
    m->size = hd.original;
    m->packed = hd.packed;
    std::memcpy(m->name, hd.name, sizeof hd.name);
    // The step takes effect only once the file stands behind the member.
    if (!arc_leave_listing_at(h, hd.data_offset + hd.packed)) return 0;
    ls->next = hd.data_offset + hd.packed;
    return 1;
}

const arc_format_t arc_format_arj = {
    .free = drop_listing,
    .next_entry = arj_next_entry,
    .extract = arj_extract,
};
