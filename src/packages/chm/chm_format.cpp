// The help file's row of the format table: listing the sorted directory and
// extracting from section 0 or, by LZX frames from their reset points, from
// section 1. The section keeps its decoder between extractions, so members
// taken in listing order decode every frame once.
#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "abi.h"
#include "packages/chm/chm.h"
#include "util/file_search.h"
#include "util/names.h"

namespace {

// Writes the part of the frame in the decoder's output that the entry wants.
int hand_out(chm_lzx_section_t* x, uint64_t* skip, uint64_t* length, host_file_t* out, progress_t* progress,
             host_ctx_t* ctx) {
    uint64_t produced = x->lzx->produced;
    if (*skip >= produced) return ARCERR_BAD_DATA;
    uint64_t w = produced - *skip < *length ? produced - *skip : *length;
    if (w + *skip > x->window_size) return ARCERR_BAD_DATA;
    int rc = arc_write_charged(out, x->lzx->frame + *skip, w, progress, 0, ctx);
    if (rc) return rc;
    *length -= w;
    *skip = 0;
    return 0;
}

int extract_lzx(chm_state_t* s, chm_lzx_section_t* x, const chm_entry_t* e, host_file_t* f, host_file_t* out,
                progress_t* progress) {
    host_ctx_t* ctx = s->ctx;
    if (x->frame_size == 0 || lzx_window_size(x->lzx) == 0) return ARCERR_BAD_DATA;
    const uint64_t target = e->offset / x->frame_size;
    uint64_t skip = e->offset % x->frame_size;
    if (skip >= lzx_window_size(x->lzx)) return ARCERR_BAD_DATA;
    // The decoder goes on from where it is when the target frame lies ahead
    // of it in the same reset interval; else it goes back to the interval's
    // reset point (to the frame itself when every frame is one).
    const uint64_t F = x->frames_per_reset;
    if (x->next_frame > target + 1) {
        x->next_frame = F ? target / F * F : target;
        x->failed = 0;
    } else if (x->next_frame <= target) {
        if (F == 0) {
            x->failed = 0;
        } else if (x->next_frame == 0 || (x->next_frame - 1) / F != target / F) {
            x->next_frame = target / F * F;
            x->failed = 0;
        }
    }
    if (x->failed) return ARCERR_BAD_DATA;
    uint64_t length = e->length;
    if (x->next_frame == target + 1) {
        int rc = hand_out(x, &skip, &length, out, progress, ctx);
        if (rc || length == 0) return rc;
    }
    for (;;) {
        const uint64_t frame = x->next_frame;
        if (frame >= x->frame_count) return ARCERR_BAD_DATA;
        if (frame == 0 || F == 0 || frame % F == 0) lzx_reset(x->lzx);
        else lzx_reset_block(x->lzx);
        uint64_t start = x->resets[frame];
        uint64_t end = frame + 1 < x->frame_count ? x->resets[frame + 1] : x->compressed;
        if (end <= start || end - start > CHM_INPUT_BUFFER) return ARCERR_BAD_DATA;
        uint64_t n = end - start;
        // Both below 2^63: the sum does not wrap.
        const uint64_t at = s->content_offset + x->content_offset;
        if (at > CHM_MAX_OFFSET || start > CHM_MAX_OFFSET - at) return ARCERR_BAD_DATA;
        // The frame's bytes are its whole input: a frame whose bits run past
        // them, into where the next frame starts, is damaged.
        if (!arc_read_exact(f, at + start, x->input, n, ctx)) return s->cut ? ARCERR_UNEXPECTED_EOF : ARCERR_READ;
        x->lzx->in_start = x->lzx->in_cursor = x->input;
        x->lzx->in_end = x->input + n;
        PumpStatus st = lzx_decode(x->lzx, static_cast<uint32_t>(x->frame_size));
        // The reset table gives where each frame's bits end: a frame that
        // ends before the next one starts was read out of step.
        if (st == PumpStatus::Ok && x->lzx->in_cursor != x->lzx->in_end) st = PumpStatus::BadData;
        if (st != PumpStatus::Ok) {
            x->failed = 1;
            return chm_lzx_error(st);
        }
        x->next_frame = frame + 1;
        if (frame < target) continue;
        int rc = hand_out(x, &skip, &length, out, progress, ctx);
        if (rc || length == 0) return rc;
    }
}

int chm_row_create(arc_handle_t* h) {
    h->state = chm_create(&h->ctx);
    return h->state ? ARCERR_OK : ARCERR_NO_MEMORY;
}

void chm_row_free(arc_handle_t* h) {
    chm_close(static_cast<chm_state_t*>(h->state));
    h->state = nullptr;
}

int chm_prestate_create(arc_handle_t* h, arc_member_t* m) {
    m->prestate = host_calloc(1, sizeof(void*), &h->ctx);
    return m->prestate ? ARCERR_OK : ARCERR_NO_MEMORY;
}

void chm_prestate_free(void* slot, host_ctx_t* ctx) { host_free(slot, ctx); }

int chm_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    auto* s = static_cast<chm_state_t*>(h->state);
    if (!s) {
        st->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    s->ctx = &h->ctx;
    // Opening reads the directory once; the steps go on by the cursor, with
    // the file left behind the header.
    if (first || arc_listing_at_start(h)) {
        int rc = chm_open(s, h->file, h->size, h->size_known);
        st->last_error = rc;
        if (rc) return 0;
        if (!arc_leave_listing_at(h, s->header_len)) return 0;
    }
    st->last_error = 0;
    while (s->cursor < s->entry_count) {
        const chm_entry_t* e = &s->entries[s->cursor++];
        const char* name = s->names + e->name_at;
        if (e->name_len && name[e->name_len - 1] == '/') continue;
        if (e->name_len >= 2 && name[0] == ':' && name[1] == ':') continue;
        std::memcpy(m->name, name, e->name_len);
        m->name[e->name_len] = 0;
        uint64_t n = name_make_safe(reinterpret_cast<uint8_t*>(m->name), e->name_len);
        m->name[n] = 0;
        if (n) m->converted = {m->name, static_cast<uint32_t>(n), "UTF-8"};
        m->kind = ARCKIND_FILE;
        m->size = e->length;
        m->packed = m->offset = m->crc = 0;
        if (m->prestate) *static_cast<const chm_entry_t**>(m->prestate) = e;
        return 1;
    }
    if (s->cut) st->last_error = ARCERR_UNEXPECTED_EOF;
    return 0;
}

}  // namespace

int chm_lzx_error(PumpStatus st) {
    // A Huffman table of a frame that cannot be built has the module's own
    // code; a window size the decoder does not take (the control data's)
    // is a help file of a version not read here.
    return arc_pump_error(st, {{PumpStatus::BadTable, ARCERR_BAD_TABLE},
                               {PumpStatus::Unsupported, ARCERR_UNSUPPORTED_VERSION}});
}

int chm_extract(chm_state_t* s, const chm_entry_t* e, host_file_t* f, host_file_t* out, progress_t* progress) {
    if (!e) return ARCERR_NOT_FOUND;
    if (e->section >= s->section_count || !s->sections) return ARCERR_NOT_FOUND;
    if (e->length == 0) return 0;
    const chm_section_t& sec = s->sections[e->section];
    if (e->section == 0 || sec.kind == 0) {
        if (s->content_offset > CHM_MAX_OFFSET - e->offset) return ARCERR_BAD_FORMAT;
        if (!arc_seek_at(f, s->content_offset + e->offset, s->ctx)) return ARCERR_READ;
        return file_copy_range(out, f, e->length, progress, s->ctx);
    }
    if (sec.kind != 1 || !sec.lzx) return ARCERR_UNSUPPORTED_METHOD;
    return extract_lzx(s, sec.lzx, e, f, out, progress);
}

namespace {

int chm_row_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    if (m->kind & ARCKIND_DIR) return 0;
    if (!m->prestate) return ARCERR_NOT_FOUND;
    auto* s = static_cast<chm_state_t*>(h->state);
    s->ctx = &h->ctx;
    return chm_extract(s, *static_cast<const chm_entry_t**>(m->prestate), h->file, out, &h->ctx.progress);
}

}  // namespace

const arc_format_t arc_format_chm = {
    .create = chm_row_create,
    .free = chm_row_free,
    .prestate_create = chm_prestate_create,
    .prestate_free = chm_prestate_free,
    .next_entry = chm_next_entry,
    .extract = chm_row_extract,
};
