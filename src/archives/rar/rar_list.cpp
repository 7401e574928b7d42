// The member walk: one file, comment or stream header per member.
#include <cstring>

#include "archives/rar/rar.h"
#include "abi.h"

int rar_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    auto* s = static_cast<rar_state_t*>(h->state);
    if (!s) {
        st->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    st->last_error = ARCERR_OK;
    // A listing starts afresh when none ran yet or the frame says so:
    // program passes before this lister rewind the file and then call it
    // without the first-member flag. The walk keeps its own place
    // (next_header); the file is left past the header it read last.
    if (first || !s->listing || arc_listing_at_start(h)) {
        rar_reset(s);
        s->listing = 0;
        int rc = rar_open(s, h->file, h->size);
        st->last_error = rc;
        if (rc) return 0;
        s->listing = 1;
    }
    rar_file_header_t* hdr = nullptr;
    int rc = rar_next_header(s, &hdr, &m->offset, h->file, &h->ctx);
    st->last_error = rc;
    if (rc != ARCERR_OK && rc < ARCERR_MALFORMED_HEADER) return 0;
    if (rar_at_end(s) || !hdr) {
        // The end: a main header, an end header or a block skipped on the
        // way that failed its CRC is told there.
        if (st->last_error == ARCERR_OK && s->headers_damaged) st->last_error = ARCERR_MALFORMED_HEADER;
        return 0;
    }

    if (rar_member_has_unicode_name(hdr, s) && !rar_member_is_comment(hdr, s)) {
        int nrc = rar_decode_unicode_name(m->name, ARC_NAME_MAX, &m->converted, hdr, s);
        if (nrc != ARCERR_OK && nrc < ARCERR_MALFORMED_HEADER) {
            st->last_error = nrc;
            return 0;
        }
        if (nrc == ARCERR_MALFORMED_HEADER && st->last_error == ARCERR_OK) st->last_error = ARCERR_MALFORMED_HEADER;
    } else {
        rar_copy_member_name(hdr, m->name, ARC_NAME_MAX);
    }
    if (rar_member_is_encrypted(hdr, s)) m->flags |= ARCFLAG_ENCRYPTED;
    if (rar_member_is_solid(hdr, s) || rar_archive_is_solid(s)) m->flags |= ARCFLAG_CACHE;
    m->size = rar_member_unpacked_size(hdr, s);
    m->packed = rar_member_packed_size(hdr, s);
    m->crc = rar_member_crc32(hdr, s);
    if (m->size == 0 && rar_member_is_directory(hdr, s))
        m->kind = ARCKIND_DIR;
    else if (m->packed == 0 && rar_member_is_link(hdr, s))
        m->kind = ARCKIND_LINK;
    else if (rar_member_is_unix_link(hdr, s))
        m->kind = ARCKIND_FILE | ARCKIND_LINK;  // read as a file: its bytes are the target
    else if (rar_member_is_comment(hdr, s))
        m->kind = ARCKIND_COMMENT;
    else
        m->kind = ARCKIND_FILE;
    return 1;
}
