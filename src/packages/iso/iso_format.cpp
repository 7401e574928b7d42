// The image's row of the format table, and extraction of single and
// multi-extent files.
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
        const uint64_t got = arc_read_on(h->file, &at, buf.data(), want, ctx);
        if (int rc = arc_write_steps(out, buf.data(), got, kCopyChargeStep, &ctx->progress, ctx)) return rc;
        md5_update(digest, buf.data(), static_cast<uint32_t>(got));
        if (got < want) return ARCERR_INCOMPLETE_BLOCK;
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

// Walks the member's tree again to the first record of its run and joins the
// extents.
int extract_extents(arc_handle_t* h, arc_member_t* m, md5_ctx_t* digest, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    if (!h->size_known) return ARCERR_READ;
    int warning = 0;
    iso_walk_t* w = nullptr;
    int rc = iso_open_tree(h->file, ctx, h->size, static_cast<uint32_t>(m->fmt_value), &w, &warning, nullptr, nullptr);
    if (rc) return rc;
    int result = ARCERR_NOT_FOUND;
    iso_frame_t* r = nullptr;
    for (;;) {
        rc = iso_next_record(w, h->file, ctx, &r);
        if (rc) {
            result = rc;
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
            result = ARCERR_BAD_FORMAT;  // a directory cannot continue a run
            break;
        }
        uint64_t at = (uint64_t{r->extent} + r->ea_len) * w->block_size;
        result = copy_range(h, at, r->data_len, digest, out);
        if (result == ARCERR_READ) result = ARCERR_UNEXPECTED_EOF;
        if (result || !(r->flags & ISO_FLAG_MORE_EXTENTS)) break;
        rc = iso_next_record(w, h->file, ctx, &r);
        if (rc) result = rc;
        else if (!r) result = ARCERR_UNEXPECTED_EOF;
    }
    iso_walk_free(w, ctx);
    if (result == ARCERR_OK && warning) result = ARCERR_MALFORMED_HEADER;
    return result;
}

}  // namespace

int iso_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->kind & (ARCKIND_DIR | ARCKIND_LINK)) return ARCERR_OK;  // nothing stored
    const auto* slot = static_cast<const iso_member_t*>(m->prestate);
    md5_ctx_t digest;
    md5_init(&digest);
    md5_ctx_t* tap = slot && slot->has_md5 ? &digest : nullptr;
    int rc = m->fmt_value == 0 ? copy_range(h, m->offset, m->size, tap, out) : extract_extents(h, m, tap, out);
    // The bytes ran past the end of the file: it was cut.
    if (rc == ARCERR_INCOMPLETE_BLOCK) rc = ARCERR_UNEXPECTED_EOF;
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
    .free = iso_list_free,
    .prestate_create = iso_slot_create,
    .prestate_free = iso_slot_free,
    .next_entry = iso_list,
    .extract = iso_extract,
};
