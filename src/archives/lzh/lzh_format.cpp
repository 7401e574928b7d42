#include <cstring>

#include "archives/lzh/lzh.h"
#include "core/formats.h"
#include "core/input.h"
#include "util/names.h"

namespace {

void fill_name(arc_member_t* m, const lzh_header_t* hd) {
    const uint64_t dn = str_nlen(hd->dir, LZH_NAME_MAX), nn = str_nlen(hd->name, LZH_NAME_MAX);
    uint64_t n = 0;
    if (dn + nn < ARC_NAME_MAX) {
        std::memcpy(m->name, hd->dir, dn);
        std::memcpy(m->name + dn, hd->name, nn);
        n = dn + nn;
    } else if (nn < ARC_NAME_MAX) {
        std::memcpy(m->name, hd->name, nn);
        n = nn;
    }
    m->name[n] = 0;
    n = name_make_safe(reinterpret_cast<uint8_t*>(m->name), n);
    m->name[n] = 0;
}

}  // namespace

lzh_state_t* lzh_state_create(host_ctx_t* ctx) {
    return static_cast<lzh_state_t*>(host_calloc(1, sizeof(lzh_state_t), ctx));
}

void lzh_state_free(lzh_state_t* st, host_ctx_t* ctx) {
    if (st) host_free(st, ctx);
}

// The state carries the next header's offset from call to call; the file is
// left there too, so that it never rests at the start between members.
int lzh_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* s = h->status;
    host_ctx_t* ctx = &h->ctx;
    auto* st = static_cast<lzh_state_t*>(h->state);
    // The program passes of a self-extractor come first and leave the
    // first-member flag clear: the rewound file tells the listing's start.
    if (first || !st || arc_listing_at_start(h)) {
        lzh_state_free(st, ctx);
        h->state = st = lzh_state_create(ctx);
        if (!st) {
            s->last_error = ARCERR_NO_MEMORY;
            return 0;
        }
        s->last_error = 0;
        if (const int rc = lzh_find_first_header(h->file, &st->next, ctx)) {
            s->last_error = rc;
            return 0;
        }
    }
    if (st->data_cut) {
        // The member listed last has data beyond the file's end: the file was cut.
        st->data_cut = 0;
        st->finished = true;
        s->last_error = ARCERR_UNEXPECTED_EOF;
        return 0;
    }
    if (st->finished) return 0;
    const uint64_t pos = st->next;
    lzh_header_t hd;
    const int rc = lzh_read_header(h->file, h->size, pos, &hd, 0, ctx);
    if (rc == ARCERR_UNEXPECTED_EOF && hd.end_mark) {
        st->finished = true;
        s->last_error = 0;
        return 0;
    }
    if (rc != ARCERR_OK) {
        st->finished = true;
        s->last_error = rc;
        return 0;
    }
    const uint64_t next = pos + hd.header_size + hd.packed;
    // Data that run past the end: the member is listed, the next call ends the
    // listing as cut; meanwhile the file waits behind the header, which the
    // file holds.
    const bool past_end = next > h->size;
    if (!arc_leave_listing_at(h, past_end ? pos + hd.header_size : next)) return 0;
    st->data_cut = past_end;
    st->next = next;

    m->kind = hd.method_class == LZH_CLASS_DIR ? ARCKIND_DIR : ARCKIND_FILE;
    m->size = hd.original;
    m->packed = hd.packed;
    m->crc = hd.data_crc;
    m->offset = pos;
    m->flags = 0;
    fill_name(m, &hd);
    // A header whose sum or CRC fails is listed with the warning its
    // extraction answers, and so is a file whose mode names another kind,
    // and a directory entry carrying a link target ("name|target") with data.
    const bool link_with_data = m->kind == ARCKIND_DIR && std::strchr(m->name, '|') && (hd.original || hd.packed);
    const bool other_kind = m->kind == ARCKIND_FILE && lzh_mode_names_other_kind(hd.unix_mode);
    s->last_error = hd.damaged || link_with_data || other_kind ? ARCERR_MALFORMED_HEADER : 0;
    return 1;
}

void lzh_close(arc_handle_t* h) {
    lzh_state_free(static_cast<lzh_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

const arc_format_t arc_format_lzh = {
    .free = lzh_close,
    .next_entry = lzh_next_entry,
    .extract = lzh_extract,
};
