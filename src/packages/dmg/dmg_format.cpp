// The disk-image row: the image itself is no member; the files of each
// "Apple_HFS" partition are, read by the HFS reader through a partition
// stream. A listing failure ends the listing with its code; an extraction
// failure answers its code after the bytes that decoded.
#include <cstring>

#include "core/formats.h"
#include "core/output.h"
#include "packages/dmg/dmg_decoder.h"
#include "packages/dmg/dmg_pstream.h"
#include "packages/hfs/hfs.h"

namespace {

dmg_archive_t* state_of(arc_handle_t* h) { return static_cast<dmg_archive_t*>(h->state); }

void close_volume(dmg_archive_t* st) {
    if (st->volume) hfs_close(st->volume, st->ctx);
    st->volume = nullptr;
    st->volume_part = nullptr;
    st->in_volume = 0;
}

void reset(dmg_archive_t* st) {
    close_volume(st);
    dmg_image_free(st->image, st->ctx);
    st->image = nullptr;
    st->done = 0;
    st->end_status = 0;
}

int dmg_create(arc_handle_t* h) {
    int rc = arc_zeroed_state_create<dmg_archive_t>(h);
    if (rc) return rc;
    dmg_archive_t* st = state_of(h);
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

void dmg_close(arc_handle_t* h) {
    if (!h->state) return;
    dmg_archive_t* st = state_of(h);
    reset(st);
    dmg_pstream_free(st->list_stream, &h->ctx);
    dmg_pstream_free(st->extract_stream, &h->ctx);
    arc_state_free(h);
}

// Starts a new listing: the image is read afresh. 0 or the reading's code;
// ARCERR_NO_MEMORY with no image when the record cannot be had.
int dmg_open(dmg_archive_t* st, host_file_t* file, int64_t size, host_ctx_t* ctx) {
    reset(st);
    st->image = dmg_image_create(ctx);
    if (!st->image) return ARCERR_NO_MEMORY;
    return dmg_read_image(st->image, file, size, ctx);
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
int next_member(arc_handle_t* h, dmg_archive_t* st, arc_member_t* m, uint32_t* status) {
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
        dmg_partition_t* p = dmg_next_partition(st->image);
        if (!p) return 0;
        close_volume(st);
        if (!is_hfs_partition(p)) continue;
        int rc = dmg_pstream_open(st->list_stream, p, st->image->trailer_offset, h->file, &h->ctx);
        if (rc) {
            *status = static_cast<uint32_t>(rc);
            return 0;
        }
        host_ctx_t vctx = dmg_pstream_context(st->list_stream, &h->ctx);
        hfs_volume_t* v = nullptr;
        rc = hfs_open(&v, st->list_stream->cache, dmg_pstream_size(st->list_stream), &vctx);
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

int dmg_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    if (!h->state) return 0;
    dmg_archive_t* st = state_of(h);
    arc_status_t* s = h->status;
    s->last_error = 0;
    if (first || arc_listing_at_start(h) || !st->image) {
        int rc = dmg_open(st, h->file, h->file_size, &h->ctx);
        if (rc == ARCERR_NO_MEMORY && !st->image) {
            s->last_error = ARCERR_NO_MEMORY;
            st->done = 1;
            return 0;
        }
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
    if (!h->state) return ARCERR_BAD_HANDLE;
    dmg_archive_t* st = state_of(h);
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

// Where one chunk of a whole partition goes: the output, charged, and no
// more than the chunk's sectors hold.
struct PartitionOut {
    host_file_t* out;
    arc_handle_t* h;
    uint64_t bytes;
    uint64_t produced;
};

int take_out(void* user, const uint8_t* p, uint64_t n) {
    auto* o = static_cast<PartitionOut*>(user);
    if (n > o->bytes - o->produced) return ARCERR_BAD_DATA;
    o->produced += n;
    return arc_write_charged(o->out, p, n, &o->h->ctx.progress, 0, &o->h->ctx);
}

// One chunk of a whole partition: 0 to go on, -1 at the end of the table, or
// a code.
int extract_chunk(arc_handle_t* h, const dmg_partition_t* part, const dmg_chunk_t& c, uint64_t trailer_offset,
                  dmg_decoder_t* d, host_file_t* out) {
    if (c.sector_count >= (1ull << 55)) return ARCERR_BAD_HEADER;
    const uint64_t bytes = c.sector_count * DMG_SECTOR;
    uint64_t start = 0;
    switch (c.type) {
        case DMG_CHUNK_COMMENT: return 0;
        case DMG_CHUNK_END:
        case DMG_CHUNK_LZFSE: return -1;
        case DMG_CHUNK_ZERO:
        case DMG_CHUNK_IGNORE:
            if (c.length) return ARCERR_BAD_HEADER;
            break;
        case DMG_CHUNK_RAW:
        case DMG_CHUNK_ADC:
        case DMG_CHUNK_ZLIB:
        case DMG_CHUNK_BZIP2:
        case DMG_CHUNK_XZ:
            if (c.type == DMG_CHUNK_RAW && c.length != bytes) return ARCERR_BAD_HEADER;
            start = part->data_offset + c.offset;
            if (start < part->data_offset || start > trailer_offset || c.length > static_cast<uint64_t>(INT64_MAX))
                return ARCERR_BAD_HEADER;
            break;
        default: return -1;
    }
    int rc = dmg_decoder_init(d, c.type, bytes, static_cast<int64_t>(c.length), &h->ctx);
    PartitionOut o{out, h, bytes, 0};
    if (!rc) rc = dmg_decoder_pump(d, start, h->file, take_out, &o, &h->ctx);
    dmg_decoder_end(d, &h->ctx);
    if (rc == ARCERR_UNSUPPORTED_METHOD) return -1;
    if (rc) return rc;
    return o.produced == bytes ? 0 : ARCERR_BAD_DATA;
}

}  // namespace

int dmg_extract_partition(arc_handle_t* h, const dmg_partition_t* part, host_file_t* out) {
    if (!h || !h->state) return ARCERR_BAD_HANDLE;
    dmg_archive_t* st = state_of(h);
    if (!part || !out || !h->file || !st->image) return ARCERR_NOT_FOUND;
    // The check is made once per partition and kept in it.
    auto* p = const_cast<dmg_partition_t*>(part);
    bool supported = false, no_data = false;
    if (!dmg_check_chunks(p, &supported, &no_data)) return ARCERR_BAD_HEADER;
    if (!supported || no_data) return 0;
    dmg_decoder_t* d = dmg_decoder_create(&h->ctx);
    if (!d) return ARCERR_NO_MEMORY;
    int rc = 0;
    for (uint64_t i = 0; i < part->chunk_count && rc == 0; ++i)
        rc = extract_chunk(h, part, part->chunks[i], st->image->trailer_offset, d, out);
    dmg_decoder_free(d, &h->ctx);
    return rc < 0 ? 0 : rc;
}

const arc_format_t arc_format_dmg = {
    .create = dmg_create,
    .free = dmg_close,
    .next_entry = dmg_next_entry,
    .extract = dmg_extract,
};
