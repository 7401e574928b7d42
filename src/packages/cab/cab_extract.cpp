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
//
// A data block whose checksum does not match still decodes: a member whose
// bytes come from it is written as it decoded and answers ARCERR_BAD_DATA,
// and the folder decodes on for the members of other blocks. In a stored
// folder those are the members that overlap the block; in a compressed one
// every member that ends behind the block's start, since what follows it is
// decoded through the history and state it left.
#include <cstring>

#include "core/output.h"
#include "core/progress.h"
#include "abi.h"
#include "core/input.h"
#include "packages/cab/cab.h"
#include "packages/cab/cab_codecs.h"
#include "codecs/lzx.h"
#include "util/byte_view.h"

namespace {

// The checksum of a CFDATA block: the XOR of its stored bytes taken as
// little-endian u32 words (a tail of one to three bytes packed with its first
// byte highest), continued over the 4 bytes of the two counts. The reserve
// bytes between them are not covered. 0 means the block carries none.
uint32_t fold_checksum(const uint8_t* p, uint32_t n, uint32_t seed) {
    ByteCursor c(p, n);
    uint32_t sum = seed;
    while (c.remaining() >= 4) sum ^= c.u32le();
    uint32_t tail = 0;
    while (c.remaining()) tail = (tail << 8) | c.u8();
    return sum ^ tail;
}

bool block_intact(const cab_block_t* bl, const uint8_t* stored, uint32_t n) {
    if (bl->checksum == 0) return true;
    const uint8_t counts[4] = {static_cast<uint8_t>(bl->stored), static_cast<uint8_t>(bl->stored >> 8),
                               static_cast<uint8_t>(bl->size), static_cast<uint8_t>(bl->size >> 8)};
    return fold_checksum(counts, sizeof counts, fold_checksum(stored, n, 0)) == bl->checksum;
}

// Writes length bytes of a ring from index start (one or two pieces, as the
// ring wraps) to the member's output.
int write_ring(const win_t* w, uint32_t start, uint32_t length, host_file_t* out, arc_handle_t* h) {
    if (!w->data || start >= w->size || length > w->size) return ARCERR_BAD_DATA;
    uint32_t first = w->size - start;
    if (length <= first) return arc_write_charged(out, w->data + start, length, &h->ctx.progress, 1, &h->ctx);
    if (int rc = arc_write_charged(out, w->data + start, first, &h->ctx.progress, 1, &h->ctx)) return rc;
    return arc_write_charged(out, w->data, length - first, &h->ctx.progress, 1, &h->ctx);
}

// The ring that holds the current folder's most recent bytes as they are
// written out, or null.
const win_t* recent_bytes(const cab_state_t* s) {
    if (s->copy_window.data) return &s->copy_window;
    if (s->lzx && lzx_window_is_output(s->lzx)) return &s->decoder_window;
    return nullptr;
}

// Serves [start, start + remaining) from the folder's recent bytes.
int serve_from_copy(arc_handle_t* h, host_file_t* out, const win_t* w, uint64_t start, uint32_t remaining) {
    while (remaining) {
        uint32_t piece = remaining < CAB_FLUSH_PIECE ? remaining : CAB_FLUSH_PIECE;
        if (!win_range_ok(w, start, piece)) return ARCERR_WRITE;
        if (int rc = write_ring(w, win_offset_of(w, start), piece, out, h)) return rc;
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
    s->damaged_from = UINT64_MAX;
    if (fo->block_count == 0) return ARCERR_NOT_FOUND;
    uint32_t method = fo->type & CAB_METHOD_MASK;
    if (method > CAB_LZX) return ARCERR_UNSUPPORTED_VERSION;
    s->compressed = method != CAB_STORED;
    if (!s->compressed) return ARCERR_OK;
    if (method == CAB_LZX) {
        win_free(&s->copy_window, s->ctx);
    } else if (win_reset(&s->copy_window, cab_folder_window(fo, 1, CAB_COPY_WINDOW), s->ctx)) {
        return ARCERR_NO_MEMORY;
    }
    return cab_codec_of(method).setup(s, fo);
}

// A block is read whole, to check it, and its part from skip on written.
int extract_stored(cab_state_t* s, arc_handle_t* h, host_file_t* out, const cab_folder_t* fo, uint64_t start,
                   uint32_t remaining, bool* damaged) {
    uint32_t b = 0;
    uint64_t sum = 0;
    while (b < fo->block_count && sum + fo->blocks[b].size <= start) sum += fo->blocks[b++].size;
    if (b == fo->block_count) return ARCERR_NOT_FOUND;
    uint64_t skip = start - sum;
    int status = ARCERR_OK;
    for (; b < fo->block_count && remaining; ++b, skip = 0) {
        const cab_block_t* bl = &fo->blocks[b];
        uint64_t from = 0, n = bl->stored;
        if (n > CAB_BLOCK_BUFFER || n < skip) {
            // Not whole in the buffer: its part from skip, unchecked.
            from = skip;
            n = bl->stored >= skip ? bl->stored - skip : UINT64_MAX;
            if (n > CAB_BLOCK_BUFFER) {
                // A stored count the buffer cannot hold: trust the block's size.
                if (bl->size < skip || bl->size - skip > CAB_BLOCK_BUFFER) return ARCERR_BAD_DATA;
                n = bl->size - skip;
                status = ARCERR_MALFORMED_HEADER;
            }
        }
        if (bl->data_pos + from > uint64_t(INT64_MAX)) return ARCERR_BAD_DATA;
        uint64_t got = arc_read_at(s->file, bl->data_pos + from, s->block_buffer, n, s->ctx);
        if (got > n) got = 0;
        if (from == 0 && !block_intact(bl, s->block_buffer, static_cast<uint32_t>(got))) *damaged = true;
        const uint64_t at = skip - from;
        const uint64_t have = got > at ? got - at : 0;
        uint64_t w = have < remaining ? have : remaining;
        if (int p = arc_write_charged(out, s->block_buffer + at, w, &h->ctx.progress, 0, s->ctx)) return p;
        remaining -= static_cast<uint32_t>(w);
        // The file ends inside the block: the member keeps what was there.
        if (got < n) return ARCERR_UNEXPECTED_EOF;
    }
    if (remaining) return ARCERR_UNEXPECTED_EOF;
    return status;
}

// Hands out pending bytes that belong to the member; true when it is done.
int hand_out(cab_state_t* s, arc_handle_t* h, host_file_t* out, uint64_t start, uint32_t* remaining, bool* done) {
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
            if (int rc = arc_write_charged(out, s->pending_ptr, w, &h->ctx.progress, 1, s->ctx)) return rc;
            s->pending_ptr += w;
        } else {
            if (int rc = write_ring(&s->decoder_window, s->pending_pos, w, out, h)) return rc;
            s->pending_pos = (s->pending_pos + w) % s->decoder_window.size;
        }
        s->pending -= w;
        *remaining -= w;
    }
    *done = *remaining == 0;
    return ARCERR_OK;
}

int extract_compressed(cab_state_t* s, arc_handle_t* h, host_file_t* out, const cab_folder_t* fo, uint64_t start,
                       uint32_t remaining) {
    const cab_codec_t& codec = cab_codec_of(fo->type & CAB_METHOD_MASK);
    for (;;) {
        if (s->folder_produced > start) {
            bool done = false;
            if (int rc = hand_out(s, h, out, start, &remaining, &done)) return rc;
            if (done) return ARCERR_OK;
        }
        // The folder's blocks are used up before the member's end.
        if (s->current_block >= fo->block_count) return ARCERR_UNEXPECTED_EOF;
        const cab_block_t* bl = &fo->blocks[s->current_block];
        if (bl->stored > CAB_BLOCK_BUFFER) return ARCERR_BAD_DATA;
        if (bl->data_pos > uint64_t(INT64_MAX)) return ARCERR_BAD_DATA;
        uint64_t got = arc_read_at(s->file, bl->data_pos, s->block_buffer, bl->stored, s->ctx);
        if (got > bl->stored) return ARCERR_BAD_DATA;
        // The file ends inside the block: what it would decode to is not
        // known, so the member keeps the bytes before it.
        if (got < bl->stored) return ARCERR_UNEXPECTED_EOF;
        if (s->damaged_from == UINT64_MAX && !block_intact(bl, s->block_buffer, static_cast<uint32_t>(got)))
            s->damaged_from = s->folder_produced;
        if (int rc = codec.block(s, bl, static_cast<uint32_t>(got))) return rc;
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

// *damaged: bytes the member took come from a block whose checksum failed.
// *elsewhere: the member's bytes are in no folder of this cabinet, which
// was left as it stood.
int extract_member(cab_state_t* s, arc_handle_t* h, arc_member_t* m, host_file_t* out, bool* damaged,
                   bool* elsewhere) {
    uint8_t rec[CAB_FILE_SIZE];
    if (!arc_read_exact(s->file, m->offset, rec, sizeof rec, s->ctx)) return ARCERR_BAD_HEADER;
    ByteCursor c(rec, sizeof rec);
    uint32_t remaining = c.u32le();
    const uint64_t start = c.u32le();
    const uint32_t fi = c.u16le();
    *elsewhere = fi >= CAB_FOLDER_CONTINUED || fi >= s->folder_count;
    if (fi >= CAB_FOLDER_CONTINUED) return ARCERR_MULTI_VOLUME;
    // An entry that names no folder, as the listing told.
    if (fi >= s->folder_count) return ARCERR_BAD_HEADER;
    if (remaining == 0) return ARCERR_OK;
    const uint64_t end = start + remaining;
    const uint64_t handed = s->folder_produced - s->pending;

    const win_t* recent = recent_bytes(s);
    // Only bytes of blocks that decoded whole: a block that failed may have
    // left part of its bytes in the decoder's window.
    if (s->current_folder == fi && s->compressed && s->current_block > 0 && start < handed && recent &&
        end <= s->folder_produced && win_range_ok(recent, start, remaining)) {
        *damaged = end > s->damaged_from;
        return serve_from_copy(h, out, recent, start, remaining);
    }

    // Behind the decoding point: the folder starts over.
    if (start < handed) s->current_folder = CAB_NO_FOLDER;
    if (s->current_folder != fi) {
        int rc = enter_folder(s, fi);
        if (rc) {
            // Whatever was half set up is not reused.
            s->current_folder = CAB_NO_FOLDER;
            return rc;
        }
    }
    const cab_folder_t* fo = &s->folders[fi];
    if (!s->compressed) return extract_stored(s, h, out, fo, start, remaining, damaged);
    const int rc = extract_compressed(s, h, out, fo, start, remaining);
    *damaged = end > s->damaged_from;
    return rc;
}

}  // namespace

uint32_t cab_folder_window(const cab_folder_t* f, uint32_t floor, uint32_t cap) {
    uint64_t total = 0;
    for (uint32_t b = 0; b < f->block_count; ++b) total += f->blocks[b].size;
    if (total < floor) total = floor;
    return static_cast<uint32_t>(total < cap ? total : cap);
}

int cab_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    auto* s = static_cast<cab_state_t*>(h->state);
    if (!h->cache_head) return ARCERR_NOT_FOUND;
    // A folder that failed stays failed while it is the last one.
    // (A cabinet parsed holds a folder or more.)
    if (s->error_seen && s->folders && s->current_folder == s->folder_count - 1) return ARCERR_TOTAL_LOSS;
    if (s->parse_failed) return ARCERR_TOTAL_LOSS;
    if (!s->folders) {
        int rc = cab_parse(s, h);
        if (rc) return rc;
    }
    bool damaged = false, elsewhere = false;
    int rc = extract_member(s, h, m, out, &damaged, &elsewhere);
    // A member cut at the size limit leaves the folder sound: the next member
    // decodes on past the cut without writing it. So does a block whose
    // checksum failed: it decoded, and only the members of its bytes are
    // damaged. A member of no folder here touched none.
    if (rc && !elsewhere && rc != ARCERR_SIZE_LIMIT) s->error_seen = 1;
    if (rc == ARCERR_OK && damaged) rc = ARCERR_BAD_DATA;
    return rc;
}
