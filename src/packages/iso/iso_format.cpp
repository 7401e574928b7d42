// The image's row of the format table: the listing loop over the walk kept in
// the handle's state, and extraction of single and multi-extent files.
#include <cstring>

#include "core/formats.h"
#include "abi.h"
#include "core/input.h"
#include "packages/iso/iso.h"
#include "core/output.h"
#include "util/file_search.h"
#include "util/host_mem.h"
#include "util/md5.h"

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
        // A checksum array that fails its own MD5 checks nothing: the image
        // is listed with the warning.
        rc = iso_md5_load(w, size, h->file, ctx);
        if (rc == ISO_MD5_DAMAGED) {
            warning = 1;
        } else if (rc) {
            iso_walk_free(w, ctx);
            return fail(s, iso_map_error(rc));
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
    uint32_t md5_index = 0;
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
        if (r->md5_index) md5_index = r->md5_index;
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
    if (auto* slot = static_cast<iso_member_t*>(m->prestate)) {
        const uint8_t* md5 = m->kind == ARCKIND_FILE ? iso_md5_of(w, md5_index) : nullptr;
        slot->has_md5 = md5 != nullptr;
        if (md5) std::memcpy(slot->md5, md5, ISO_MD5_SIZE);
    }
    if (warned_now && s->last_error == 0) s->last_error = ARCERR_MALFORMED_HEADER;
    return 1;
}

// Bytes read and written in pieces of this size, charged as a copied range is.
constexpr uint64_t kCheckedPiece = 8 * kCopyChargeStep;

// n bytes at `at` to out, fed to the digest (null: a plain copy). Answers as
// file_copy_range does.
int copy_range(arc_handle_t* h, uint64_t at, uint64_t n, md5_ctx_t* digest, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    if (!digest) {
        if (!arc_seek_at(h->file, at, ctx)) return ARCERR_READ;
        return file_copy_range(out, h->file, n, &ctx->progress, ctx);
    }
    if (n == 0) return ARCERR_OK;
    if (at > static_cast<uint64_t>(INT64_MAX) || n > static_cast<uint64_t>(INT64_MAX) - at) return ARCERR_READ;
    HostBuf buf(ctx);
    const uint64_t cap = n < kCheckedPiece ? n : kCheckedPiece;
    if (!buf.alloc(cap)) return ARCERR_NO_MEMORY;
    for (uint64_t left = n; left > 0;) {
        const uint64_t want = left < cap ? left : cap;
        const uint64_t got = arc_read_at(h->file, static_cast<int64_t>(at), buf.data(), want, ctx);
        if (int rc = arc_write_steps(out, buf.data(), got, kCopyChargeStep, &ctx->progress, ctx)) return rc;
        md5_update(digest, buf.data(), static_cast<uint32_t>(got));
        if (got < want) return ARCERR_INCOMPLETE_BLOCK;
        at += got;
        left -= got;
    }
    return ARCERR_OK;
}

// ARCERR_OK when the digest fed is the member's stored MD5, else damage.
int md5_verdict(md5_ctx_t* digest, const iso_member_t* slot) {
    uint8_t got[ISO_MD5_SIZE];
    md5_final(got, digest);
    return std::memcmp(got, slot->md5, ISO_MD5_SIZE) == 0 ? ARCERR_OK : ARCERR_BAD_DATA;
}

// Walks again to the first record of the member's run and joins the extents.
int extract_extents(arc_handle_t* h, arc_member_t* m, md5_ctx_t* digest, host_file_t* out) {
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
        result = copy_range(h, at, r->data_len, digest, out);
        if (result == ARCERR_READ) result = ARCERR_UNEXPECTED_EOF;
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
    const auto* slot = static_cast<const iso_member_t*>(m->prestate);
    md5_ctx_t digest;
    md5_init(&digest);
    md5_ctx_t* tap = slot && slot->has_md5 ? &digest : nullptr;
    const int rc = m->fmt_value != 1 ? copy_range(h, m->offset, m->size, tap, out)
                                     : extract_extents(h, m, tap, out);
    // The stored MD5 judges only bytes that all came: a cut or a limit answers
    // its own code. (A warning of the listing, 100, still gets the verdict.)
    if (!tap || (rc != ARCERR_OK && rc != ARCERR_MALFORMED_HEADER)) return rc;
    const int verdict = md5_verdict(&digest, slot);
    return verdict != ARCERR_OK ? verdict : rc;
}

namespace {

int iso_slot_create(arc_handle_t* h, arc_member_t* m) {
    m->prestate = host_calloc(1, sizeof(iso_member_t), &h->ctx);
    return m->prestate ? ARCERR_OK : ARCERR_NO_MEMORY;
}

void iso_slot_free(void* slot, host_ctx_t* ctx) { host_free(slot, ctx); }

}  // namespace

const arc_format_t arc_format_iso = {
    .free = drop_walk,
    .prestate_create = iso_slot_create,
    .prestate_free = iso_slot_free,
    .next_entry = iso_list,
    .extract = iso_extract,
};
