// The disk-image row: the image itself is no member; the files of each
// "Apple_HFS" partition are, read by the HFS reader through a partition
// stream. A listing failure ends the listing with its code; an extraction
// failure answers its code after the bytes that decoded.
#include <cstring>

#include "core/formats.h"
#include "packages/dmg/dmg_pstream.h"
#include "packages/hfs/hfs.h"

namespace {

struct dmg_state_t {
    host_ctx_t* ctx;
    dmg_image_t* image;
    hfs_volume_t* volume;
    dmg_partition_t* volume_part;  // the partition the open volume is on
    dmg_pstream_t* list_stream;
    dmg_pstream_t* extract_stream;
    uint32_t volume_status;  // 100 for a volume read through its alternate header
    uint8_t in_volume;
    uint8_t done;
    uint32_t end_status;
};

dmg_state_t* state_of(arc_handle_t* h) { return static_cast<dmg_state_t*>(h->state); }

void close_volume(dmg_state_t* st) {
    if (st->volume) hfs_close(st->volume, st->ctx);
    st->volume = nullptr;
    st->volume_part = nullptr;
    st->in_volume = 0;
}

void reset(dmg_state_t* st) {
    close_volume(st);
    dmg_image_free(st->image, st->ctx);
    st->image = nullptr;
    st->done = 0;
    st->end_status = 0;
}

int dmg_row_create(arc_handle_t* h) {
    int rc = arc_zeroed_state_create<dmg_state_t>(h);
    if (rc) return rc;
    dmg_state_t* st = state_of(h);
    st->list_stream = dmg_pstream_create(&h->ctx);
    st->extract_stream = dmg_pstream_create(&h->ctx);
    if (!st->list_stream || !st->extract_stream) {
        dmg_pstream_free(st->list_stream, &h->ctx);
        dmg_pstream_free(st->extract_stream, &h->ctx);
        arc_state_free(h);
        return ARCERR_NO_MEMORY;
    }
    return ARCERR_OK;
}

void dmg_row_free(arc_handle_t* h) {
    if (!h || !h->state) return;
    dmg_state_t* st = state_of(h);
    reset(st);
    dmg_pstream_free(st->list_stream, &h->ctx);
    dmg_pstream_free(st->extract_stream, &h->ctx);
    arc_state_free(h);
}

bool is_hfs_partition(const dmg_partition_t* p) { return std::strstr(p->name, "Apple_HFS") != nullptr; }

// The first failure that the stream saw, else the HFS status's code.
int outcome(const dmg_pstream_t* s, int hfs_status) {
    uint32_t err = dmg_pstream_error(s);
    if (err) return static_cast<int>(err);
    int code = hfs_map_error(hfs_status);
    return code < 0 ? ARCERR_BAD_FORMAT : code;
}

// One listing step: 1 with a member (status in *status), 0 at the end or on
// a failure (its code in *status).
int next_member(arc_handle_t* h, dmg_state_t* st, arc_member_t* m, uint32_t* status) {
    *status = 0;
    for (;;) {
        if (st->in_volume && st->volume) {
            int opened = dmg_pstream_open(st->list_stream, st->volume_part, st->image->trailer_offset, h->file, &h->ctx);
            if (opened) {
                *status = static_cast<uint32_t>(opened);
                return 0;
            }
            host_ctx_t vctx = dmg_pstream_context(st->list_stream, &h->ctx);
            int rc = hfs_next_entry(st->volume, m, &vctx);
            if (rc == HFS_END) {
                close_volume(st);
                continue;
            }
            if (rc != HFS_OK) {
                *status = static_cast<uint32_t>(outcome(st->list_stream, rc));
                return 0;
            }
            *status = st->volume_status;
            return 1;
        }
        dmg_partition_t* p = st->image->cursor;
        if (!p) return 0;
        st->image->cursor = p->next;
        close_volume(st);
        if (!is_hfs_partition(p)) continue;
        int rc = dmg_pstream_open(st->list_stream, p, st->image->trailer_offset, h->file, &h->ctx);
        if (rc) {
            *status = static_cast<uint32_t>(rc);
            return 0;
        }
        host_ctx_t vctx = dmg_pstream_context(st->list_stream, &h->ctx);
        hfs_volume_t* v = nullptr;
        rc = hfs_open(&v, st->list_stream->cache, &vctx);
        uint32_t err = dmg_pstream_error(st->list_stream);
        if (!v || err) {
            if (v) hfs_close(v, &h->ctx);
            *status = static_cast<uint32_t>(outcome(st->list_stream, rc));
            return 0;
        }
        st->volume = v;
        st->volume_part = p;
        st->volume_status = rc == HFS_ALTERNATE_HEADER ? ARCERR_MALFORMED_HEADER : 0;
        st->in_volume = 1;
    }
}

int dmg_next_entry(arc_handle_t* h, arc_member_t* m, int /*first*/) {
    if (!h || !h->file || !m || !h->status || !h->state) return 0;
    dmg_state_t* st = state_of(h);
    arc_status_t* s = h->status;
    s->last_error = 0;
    if (arc_listing_at_start(h) || !st->image) {
        reset(st);
        st->image = static_cast<dmg_image_t*>(host_calloc(1, sizeof(dmg_image_t), &h->ctx));
        if (!st->image) {
            s->last_error = ARCERR_NO_MEMORY;
            st->done = 1;
            return 0;
        }
        int rc = dmg_read_image(st->image, h->file, &h->ctx);
        if (rc) {
            st->done = 1;
            st->end_status = static_cast<uint32_t>(rc);
        }
    }
    if (st->done) {
        s->last_error = st->end_status;
        return 0;
    }
    uint32_t status = 0;
    if (next_member(h, st, m, &status)) {
        s->last_error = status;
        return 1;
    }
    st->done = 1;
    st->end_status = status;
    s->last_error = status;
    return 0;
}

int dmg_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h || !h->state) return ARCERR_BAD_HANDLE;
    if (!m || !out || !h->file) return ARCERR_NOT_FOUND;
    dmg_state_t* st = state_of(h);
    if (m->kind != ARCKIND_FILE || !st->image || !st->volume) return ARCERR_OK;
    int rc = dmg_pstream_open(st->extract_stream, st->volume_part, st->image->trailer_offset, h->file, &h->ctx);
    if (rc) return rc;
    host_ctx_t vctx = dmg_pstream_context(st->extract_stream, &h->ctx);
    rc = hfs_extract_member(st->volume, m, st->extract_stream->cache, out, &h->ctx.progress, &vctx);
    uint32_t err = dmg_pstream_error(st->extract_stream);
    // A failed read of the partition says why better than the HFS reader's
    // short read does, unless the output itself stopped the extraction.
    if (err && rc != ARCERR_SIZE_LIMIT && rc != ARCERR_ABORTED && rc != ARCERR_WRITE) return static_cast<int>(err);
    return rc;
}

}  // namespace

const arc_format_t arc_format_dmg = {
    .create = dmg_row_create,
    .free = dmg_row_free,
    .next_entry = dmg_next_entry,
    .extract = dmg_extract,
};
