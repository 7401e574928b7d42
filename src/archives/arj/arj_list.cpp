#include <cstring>

#include "archives/arj/arj.h"
#include "core/formats.h"

// The lister keeps no state: a listing starts on a rewound file (the frame's
// first member, or the end of a self-extractor's program passes), where the
// main header is looked for; each later call reads the file header at the
// position the frame restored.
int arj_next_entry(arc_handle_t* h, arc_member_t* m, int /*first*/) {
    if (!h || !h->status) return 0;
    arc_status_t* s = h->status;
    if (!h->file || !m) {
        s->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    host_ctx_t* ctx = &h->ctx;
    m->crc = 0;
    m->flags = 0;
    s->last_error = 0;
    int64_t pos = host_ftell(h->file, ctx);
    if (pos < 0) {
        s->last_error = ARCERR_READ;
        return 0;
    }
    arj_header_t hd;
    if (pos == 0) {
        const int64_t main = arj_find_main_header(h->file, ctx);
        if (main == -2) s->last_error = ARCERR_NO_MEMORY;
        if (main < 0) return 0;
        const int rc = arj_read_header(h->file, static_cast<uint64_t>(main), &hd, ctx);
        if (rc != 0 && rc != ARCERR_MALFORMED_HEADER) {
            if (!hd.end) s->last_error = static_cast<uint32_t>(rc);
            return 0;
        }
        pos = static_cast<int64_t>(hd.data_offset);
    }
    const int rc = arj_read_header(h->file, static_cast<uint64_t>(pos), &hd, ctx);
    if (rc != 0 && rc != ARCERR_MALFORMED_HEADER) {
        if (!hd.end) s->last_error = static_cast<uint32_t>(rc);
        return 0;
    }
    m->offset = static_cast<uint64_t>(pos);
    m->kind = hd.file_type == ARJ_TYPE_DIR ? ARCKIND_DIR : ARCKIND_FILE;
    if (hd.flags & ARJ_FLAG_GARBLED) m->flags |= ARCFLAG_ENCRYPTED;
    m->crc = hd.crc;
    m->size = hd.original;
    m->packed = hd.packed;
    std::memcpy(m->name, hd.name, sizeof hd.name);
    host_fseek(h->file, static_cast<int64_t>(hd.data_offset + hd.packed), 0, ctx);
    return 1;
}

const arc_format_t arc_format_arj = {
    .next_entry = arj_next_entry,
    .extract = arj_extract,
};
