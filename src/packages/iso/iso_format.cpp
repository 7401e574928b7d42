// The image's row of the format table: the listing loop over the walk kept in
// the handle's state, and extraction of single and multi-extent files.
#include <cstring>

#include "core/formats.h"
#include "abi.h"
#include "core/input.h"
#include "packages/iso/iso.h"
#include "core/output.h"
#include "util/file_search.h"

namespace {

// Module codes a failed step of the multi-extent extraction answers.
int extract_code(int status) {
    switch (status) {
        case ISO_BAD_ARGS: return ARCERR_BAD_HANDLE;
        case ISO_NO_MEMORY: return ARCERR_NO_MEMORY;
        case ISO_READ_ERROR: return ARCERR_READ;
        case ISO_UNKNOWN_DESCRIPTOR: return ARCERR_MALFORMED_HEADER;
        default: return iso_map_error(status);
    }
}

// Reads the descriptors and opens a walk on the chosen one. Answers an
// internal status; *warning collects what only marks the result.
int open_walk(host_file_t* f, host_ctx_t* ctx, int64_t file_size, iso_walk_t** out, int* warning) {
    *out = nullptr;
    iso_descriptor_list_t* list = nullptr;
    int rc = iso_read_descriptors(f, ctx, &list);
    if (rc == ISO_UNKNOWN_DESCRIPTOR) {
        *warning = 1;
    } else if (rc) {
        if (list) host_free(list, ctx);
        return rc;
    }
    int64_t pos = iso_select_descriptor(list, file_size, warning);
    host_free(list, ctx);
    if (pos < 0) return ISO_DAMAGED;
    iso_walk_t* w = nullptr;
    rc = iso_walk_create(ctx, &w);
    if (rc == ISO_OK) rc = iso_open_root(w, pos, file_size, f, ctx);
    if (rc) {
        iso_walk_free(w, ctx);
        return rc;
    }
    *out = w;
    return ISO_OK;
}

// The walk of the current listing lives in h->state, made when a listing
// starts and freed by the row's free.
void drop_walk(arc_handle_t* h) {
    iso_walk_free(static_cast<iso_walk_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

int fail(arc_status_t* s, int code) {
    s->last_error = static_cast<uint32_t>(code);
    return 0;
}

// A new listing (first, or the frame's rewind) opens a new walk; the walk's
// block reads leave the file past the descriptors, never at 0.
int iso_list(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* s = h->status;
    host_ctx_t* ctx = &h->ctx;
    bool warned_now = false;
    if (first || arc_listing_at_start(h)) {
        s->last_error = 0;
        drop_walk(h);
        const int64_t size = h->file_size;
        if (size < 0) return fail(s, ARCERR_READ);
        int warning = 0;
        iso_walk_t* w = nullptr;
        int rc = open_walk(h->file, ctx, size, &w, &warning);
        if (rc) {
            int code = iso_map_error(rc);
            return fail(s, code < 0 ? ARCERR_UNSUPPORTED_TYPE : code);
        }
        h->state = w;
        s->counter = 0;
        if (warning) warned_now = true;
    }
    auto* w = static_cast<iso_walk_t*>(h->state);
    if (!w) return fail(s, ARCERR_BAD_HANDLE);

    bool extents_seen = false;
    m->size = m->packed = 0;
    m->fmt_value = 0;
    for (;;) {
        iso_frame_t* r = nullptr;
        int rc = iso_next_record(w, h->file, ctx, &r);
        if (rc) return fail(s, iso_map_error(rc));
        if (!r) {
            if (extents_seen) return fail(s, iso_map_error(ISO_DAMAGED));
            return fail(s, warned_now ? ARCERR_MALFORMED_HEADER : 0);
        }
        if (r->flags & ISO_FLAG_DIR) {
            // A directory cannot continue a file's run of extents.
            if (extents_seen) return fail(s, iso_map_error(ISO_DAMAGED));
            m->kind = ARCKIND_DIR;
            m->size = m->packed = 0;
            std::memcpy(m->name, r->name, sizeof m->name);
            break;
        }
        if (r->unit_size != 0) return fail(s, iso_map_error(ISO_INTERLEAVED));
        m->kind = ARCKIND_FILE;
        if (!(r->flags & ISO_FLAG_MORE_EXTENTS)) {
            if (!extents_seen) {
                m->size = m->packed = r->data_len;
                m->offset = (static_cast<uint64_t>(r->extent) + r->ea_len) * w->block_size;
            } else {
                m->size += r->data_len;
                m->packed = m->size;
            }
            std::memcpy(m->name, r->name, sizeof m->name);
            break;
        }
        m->fmt_value = 1;
        if (!extents_seen) m->offset = iso_record_mark(w, r);
        extents_seen = true;
        m->size += r->data_len;
        m->packed = m->size;
    }
    m->name[ARC_NAME_MAX - 1] = 0;
    if (++s->counter >= ISO_MAX_MEMBERS + 1) return fail(s, iso_map_error(ISO_TOO_MANY));
    m->crc = 0;
    m->flags = 0;
    if (warned_now && s->last_error == 0) s->last_error = ARCERR_MALFORMED_HEADER;
    return 1;
}

// Walks again to the first record of the member's run and joins the extents.
int extract_extents(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    const int64_t size = h->file_size;
    if (size < 0) return ARCERR_READ;
    int warning = 0;
    iso_walk_t* w = nullptr;
    int rc = open_walk(h->file, ctx, size, &w, &warning);
    if (rc) return extract_code(rc);
    w->record_limit = ISO_MAX_MEMBERS;
    int result = ARCERR_NOT_FOUND;
    iso_frame_t* r = nullptr;
    for (;;) {
        rc = iso_next_record(w, h->file, ctx, &r);
        if (rc) {
            result = extract_code(rc);
            break;
        }
        if (!r) break;
        if (!(r->flags & ISO_FLAG_DIR) && iso_record_mark(w, r) == m->offset) {
            result = ARCERR_OK;
            break;
        }
    }
    while (result == ARCERR_OK) {
        if (r->flags & ISO_FLAG_DIR) {
            result = ARCERR_UNSUPPORTED_TYPE;
            break;
        }
        uint64_t at = (static_cast<uint64_t>(r->extent) + r->ea_len) * w->block_size;
        if (!arc_seek_at(h->file, at, ctx)) {
            result = ARCERR_UNEXPECTED_EOF;
            break;
        }
        result = file_copy_range(out, h->file, r->data_len, &h->ctx.progress, ctx);
        if (result || !(r->flags & ISO_FLAG_MORE_EXTENTS)) break;
        rc = iso_next_record(w, h->file, ctx, &r);
        if (rc) result = extract_code(rc);
        else if (!r) result = ARCERR_UNEXPECTED_EOF;
    }
    iso_walk_free(w, ctx);
    if (result == ARCERR_OK && warning) result = ARCERR_MALFORMED_HEADER;
    return result;
}

}  // namespace

int iso_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->kind & ARCKIND_DIR) return ARCERR_OK;
    if (m->fmt_value != 1) {
        if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_READ;
        return file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
    }
    return extract_extents(h, m, out);
}

const arc_format_t arc_format_iso = {
    .free = drop_walk,
    .next_entry = iso_list,
    .extract = iso_extract,
};
