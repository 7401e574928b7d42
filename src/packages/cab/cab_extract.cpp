// Extracting a cabinet member: its folder is decoded block by block and the
// member's range of the folder's bytes is written out. The current folder and
// its decoder carry over between extractions, so members taken in folder
// order decode each folder once; a member behind the decoding point is served
// from the folder's recent bytes while they still hold it, else its folder is
// decoded again from the start. The recent bytes are LZX's own window when it
// holds them as they were written out (no call translation); MSZIP and
// Quantum keep a copy window beside their decoder; translated LZX keeps none
// (a second 2 MiB ring beside the decoder's doubled the peak memory, for
// members listed out of folder order).
#include <cstring>

#include "core/output.h"
#include "core/progress.h"
#include "abi.h"
#include "core/input.h"
#include "packages/cab/cab.h"
#include "packages/cab/cab_codecs.h"
#include "codecs/lzx.h"
#include "codecs/quantum.h"
#include "util/byte_view.h"

namespace {

// Writes length bytes of a ring from index start (one or two pieces, as the
// ring wraps) to the member's output.
int write_ring(const win_t* w, uint32_t start, uint32_t length, cab_state_t* s, arc_handle_t* h) {
    if (!w->data || start >= w->size || length > w->size) return ARCERR_BAD_DATA;
    uint32_t first = w->size - start;
    if (length <= first) return arc_write_charged(s->output, w->data + start, length, &h->ctx.progress, 1, s->host);
    if (int rc = arc_write_charged(s->output, w->data + start, first, &h->ctx.progress, 1, s->host)) return rc;
    return arc_write_charged(s->output, w->data, length - first, &h->ctx.progress, 1, s->host);
}

// The ring that holds the current folder's most recent bytes as they are
// written out, or null.
const win_t* recent_bytes(const cab_state_t* s) {
    if (s->copy_window.data) return &s->copy_window;
    if (s->lzx && lzx_window_is_output(s->lzx)) return &s->decoder_window;
    return nullptr;
}

// Serves [start, start + remaining) from the folder's recent bytes.
int serve_from_copy(cab_state_t* s, arc_handle_t* h, const win_t* w, uint64_t start, uint32_t remaining) {
    while (remaining) {
        uint32_t piece = remaining < CAB_FLUSH_PIECE ? remaining : CAB_FLUSH_PIECE;
        if (!win_range_ok(w, start, piece)) return ARCERR_WRITE;
        if (int rc = write_ring(w, win_offset_of(w, start), piece, s, h)) return rc;
        start += piece;
        remaining -= piece;
    }
    return ARCERR_OK;
}

// Makes folder fi current, with a fresh decoder for it.
int enter_folder(cab_state_t* s, uint32_t fi) {
    cab_folder_t* fo = &s->folders[fi];
    s->current_folder = fi;
    s->error_seen = 0;
    s->folder_produced = 0;
    s->pending = 0;
    s->pending_ptr = nullptr;
    s->pending_pos = 0;
    s->current_block = 0;
    if (fo->block_count == 0) return ARCERR_NOT_FOUND;
    uint32_t method = fo->type & 15;
    if (method > CAB_LZX) return ARCERR_UNSUPPORTED_VERSION;
    s->compressed = method != CAB_STORED;
    if (!s->compressed) return ARCERR_OK;
    if (method == CAB_LZX) {
        win_free(&s->copy_window, s->host);
    } else if (win_reset(&s->copy_window, cab_folder_window(fo, 1, CAB_COPY_WINDOW), s->host)) {
        return ARCERR_NO_MEMORY;
    }
    switch (method) {
    case CAB_MSZIP:
        return cab_mszip_setup(s);
    case CAB_QUANTUM:
        return cab_quantum_setup(s, fo);
    default:
        return cab_lzx_setup(s, fo);
    }
}

int extract_stored(cab_state_t* s, arc_handle_t* h, const cab_folder_t* fo, uint64_t start, uint32_t remaining) {
    uint32_t b = 0;
    uint64_t sum = 0;
    while (b < fo->block_count && sum + fo->blocks[b].size <= start) sum += fo->blocks[b++].size;
    if (b == fo->block_count) return ARCERR_NOT_FOUND;
    uint64_t skip = start - sum;
    int status = ARCERR_OK;
    for (; b < fo->block_count && remaining; ++b, skip = 0) {
        const cab_block_t* bl = &fo->blocks[b];
        uint64_t n = bl->stored >= skip ? bl->stored - skip : UINT64_MAX;
        if (n > CAB_BLOCK_BUFFER) {
            // A stored count the buffer cannot hold: trust the block's size.
            if (bl->size < skip || bl->size - skip > CAB_BLOCK_BUFFER) return ARCERR_BAD_DATA;
            n = bl->size - skip;
            status = ARCERR_MALFORMED_HEADER;
        }
        if (bl->data_pos + skip > uint64_t(INT64_MAX)) return ARCERR_BAD_DATA;
        uint64_t got = arc_read_at(s->file, static_cast<int64_t>(bl->data_pos + skip), s->block_buffer, n, s->host);
        if (got > n) got = 0;
        uint64_t w = got < remaining ? got : remaining;
        if (int p = arc_write_charged(s->output, s->block_buffer, w, &h->ctx.progress, 0, s->host)) return p;
        remaining -= static_cast<uint32_t>(w);
        // Bytes missing from the middle cannot be made up: stop there.
        if (got < n) return ARCERR_READ;
    }
    if (remaining) return ARCERR_UNEXPECTED_EOF;
    return status;
}

// Hands out pending bytes that belong to the member; true when it is done.
int hand_out(cab_state_t* s, arc_handle_t* h, uint64_t start, uint32_t* remaining, bool* done) {
    uint64_t handed = s->folder_produced - s->pending;
    if (handed < start) {
        uint64_t drop = start - handed;
        if (s->decoder_window.size) s->pending_pos = static_cast<uint32_t>((s->pending_pos + drop) % s->decoder_window.size);
        if (s->pending_ptr) s->pending_ptr += drop;
        s->pending -= drop;
    }
    uint32_t w = static_cast<uint32_t>(*remaining < s->pending ? *remaining : s->pending);
    if (w) {
        if (s->pending_ptr) {
            if (int rc = arc_write_charged(s->output, s->pending_ptr, w, &h->ctx.progress, 1, s->host)) return rc;
            s->pending_ptr += w;
        } else {
            if (int rc = write_ring(&s->decoder_window, s->pending_pos, w, s, h)) return rc;
            s->pending_pos = (s->pending_pos + w) % s->decoder_window.size;
        }
        s->pending -= w;
        *remaining -= w;
    }
    *done = *remaining == 0;
    return ARCERR_OK;
}

int extract_compressed(cab_state_t* s, arc_handle_t* h, const cab_folder_t* fo, uint64_t start, uint32_t remaining) {
    const uint32_t method = fo->type & 15;
    for (;;) {
        if (s->folder_produced > start) {
            bool done = false;
            if (int rc = hand_out(s, h, start, &remaining, &done)) return rc;
            if (done) return ARCERR_OK;
        }
        // The folder's blocks are used up before the member's end.
        if (s->current_block >= fo->block_count) return ARCERR_UNEXPECTED_EOF;
        const cab_block_t* bl = &fo->blocks[s->current_block];
        if (bl->stored > CAB_BLOCK_BUFFER) return ARCERR_BAD_DATA;
        if (bl->data_pos > uint64_t(INT64_MAX)) return ARCERR_BAD_DATA;
        uint64_t got = arc_read_at(s->file, static_cast<int64_t>(bl->data_pos), s->block_buffer, bl->stored, s->host);
        if (got == 0 || got > bl->stored) return ARCERR_BAD_DATA;
        int rc;
        switch (method) {
        case CAB_MSZIP:
            rc = mszip_decode_block(s, bl, static_cast<uint32_t>(got));
            break;
        case CAB_QUANTUM:
            rc = cab_quantum_block(s, bl, static_cast<uint32_t>(got));
            break;
        default:
            rc = cab_lzx_block(s, bl, static_cast<uint32_t>(got));
            break;
        }
        if (rc) return rc;
        if (s->pending < bl->size) return ARCERR_BAD_HEADER;
        s->folder_produced += s->pending;
        ++s->current_block;
        if (!s->copy_window.data) continue;
        int wrc = s->pending_ptr ? win_put(&s->copy_window, s->pending_ptr, static_cast<uint32_t>(s->pending))
                                 : win_copy_to(&s->decoder_window, s->pending_pos, static_cast<uint32_t>(s->pending),
                                               &s->copy_window);
        if (wrc) return ARCERR_BAD_DATA;
    }
}

int extract_member(cab_state_t* s, arc_handle_t* h, arc_member_t* m) {
    uint8_t rec[CAB_FILE_SIZE];
    if (m->offset > uint64_t(INT64_MAX) ||
        arc_read_at(s->file, static_cast<int64_t>(m->offset), rec, sizeof rec, s->host) != sizeof rec)
        return ARCERR_BAD_HEADER;
    ByteCursor c(rec, sizeof rec);
    uint32_t remaining = c.u32le();
    const uint64_t start = c.u32le();
    const uint32_t fi = c.u16le();
    if (fi >= 0xFFFD) return ARCERR_MULTI_VOLUME;
    if (remaining == 0) return ARCERR_OK;
    const uint64_t handed = s->folder_produced - s->pending;

    const win_t* recent = recent_bytes(s);
    // Only bytes of blocks that decoded whole: a block that failed may have
    // left part of its bytes in the decoder's window.
    if (s->current_folder == int64_t(fi) && s->compressed && s->current_block > 0 && start < handed && recent &&
        start + remaining <= s->folder_produced && win_range_ok(recent, start, remaining))
        return serve_from_copy(s, h, recent, start, remaining);

    // Behind the decoding point: the folder starts over.
    if (start < handed) s->current_folder = -1;
    if (s->current_folder != int64_t(fi)) {
        if (fi >= s->folder_count) return ARCERR_BAD_DATA;
        int rc = enter_folder(s, fi);
        if (rc) {
            // Whatever was half set up is not reused.
            s->current_folder = -1;
            return rc;
        }
    }
    const cab_folder_t* fo = &s->folders[fi];
    return s->compressed ? extract_compressed(s, h, fo, start, remaining) : extract_stored(s, h, fo, start, remaining);
}

}  // namespace

uint32_t cab_folder_window(const cab_folder_t* f, uint32_t floor, uint32_t cap) {
    uint64_t total = 0;
    for (uint32_t b = 0; b < f->block_count; ++b) total += f->blocks[b].size;
    if (total < floor) total = floor;
    return static_cast<uint32_t>(total < cap ? total : cap);
}

int cab_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h || !h->state) return ARCERR_BAD_HANDLE;
    auto* s = static_cast<cab_state_t*>(h->state);
    if (!h->cache_head || !m || !out) {
        s->last_status = ARCERR_NOT_FOUND;
        return ARCERR_NOT_FOUND;
    }
    s->output = out;
    s->last_status = 0;
    // A folder that failed stays failed while it is the last one.
    if (s->error_seen && s->folders && s->current_folder == int64_t(s->folder_count) - 1) return ARCERR_TOTAL_LOSS;
    if (s->parse_failed) return ARCERR_TOTAL_LOSS;
    if (!s->header) {
        int rc = cab_parse(s, h);
        if (rc) {
            s->last_status = static_cast<uint32_t>(rc);
            return rc;
        }
    }
    int rc = extract_member(s, h, m);
    // A member cut at the size limit leaves the folder sound: the next member
    // decodes on past the cut without writing it.
    if (rc && rc != ARCERR_MULTI_VOLUME && rc != ARCERR_SIZE_LIMIT) s->error_seen = 1;
    s->last_status = static_cast<uint32_t>(rc);
    return rc;
}
