#include "archives/arj/arj.h"
#include "codecs/lzh/lz_pump.h"
#include "codecs/arj/arj_fast.h"
#include "codecs/lzh/lzh_static.h"
#include "core/output.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kCopyPiece = 4096;

// Stored members: copied in pieces that end on 4 KiB boundaries of the file.
int copy_stored(arc_handle_t* h, const arj_header_t* hd, uint8_t mask, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    HostBuf buf(ctx);
    if (!buf.alloc(kCopyPiece)) return ARCERR_NO_MEMORY;
    uint64_t left = hd->packed;
    uint64_t piece = kCopyPiece - hd->data_offset % kCopyPiece;
    while (left) {
        const uint64_t n = piece < left ? piece : left;
        if (host_fread(buf.data(), 1, n, h->file, ctx) != n) return ARCERR_READ;
        if (mask != 0xFF)
            for (uint64_t i = 0; i < n; ++i) buf.data()[i] &= mask;
        if (int rc = arc_write_charged(out, buf.data(), n, &ctx->progress, 0, ctx)) return rc;
        left -= n;
        piece = kCopyPiece;
    }
    return 0;
}

int code_of(lz_status_t st) {
    switch (st) {
        case LZ_DONE: return 0;
        case LZ_NO_MEMORY: return ARCERR_NO_MEMORY;
        case LZ_TRUNCATED: return ARCERR_UNEXPECTED_EOF;
        default: return ARCERR_BAD_TABLE;
    }
}

template <class D>
int run(D* d, lz_step_fn step, arc_handle_t* h, const arj_header_t* hd, uint8_t mask, host_file_t* out) {
    lz_status_t st = LZ_DONE;
    lz_pump_t p{d, step, &d->out, h->file, hd->packed, out, mask, &h->ctx};
    if (int rc = lz_pump_run(&p, &st)) return rc;
    return code_of(st);
}

}  // namespace

int arj_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h) return ARCERR_BAD_HANDLE;
    if (!m || !out) return ARCERR_NOT_FOUND;
    if (!h->file) return ARCERR_OPEN;
    if (m->index == 0 && (m->flags & ARCFLAG_ENCRYPTED)) return ARCERR_ALL_ENCRYPTED;
    host_ctx_t* ctx = &h->ctx;
    arj_header_t hd;
    const int header = arj_read_header(h->file, m->offset, &hd, ctx);
    if (header != 0 && header != ARCERR_MALFORMED_HEADER) return header;
    if (hd.min_version >= 4) return ARCERR_UNSUPPORTED_VERSION;
    if (hd.flags & ARJ_FLAG_GARBLED) return ARCERR_ENCRYPTED;
    if (hd.method > 4 || (hd.method == 4 && hd.version == 1)) return ARCERR_UNSUPPORTED_METHOD;
    if (hd.file_type == ARJ_TYPE_DIR) return header;
    if (hd.file_type >= 2) return ARCERR_UNSUPPORTED_VERSION;
    // Text made elsewhere than on Unix is kept as 7-bit text.
    const uint8_t mask = hd.file_type == ARJ_TYPE_TEXT && hd.host_os != ARJ_OS_UNIX ? 0x7F : 0xFF;
    if (host_fseek(h->file, static_cast<int64_t>(hd.data_offset), 0, ctx) != 0) return ARCERR_READ;
    int rc;
    if (hd.method == 0) {
        rc = copy_stored(h, &hd, mask, out);
    } else if (hd.method == 4) {
        arj_fast_t* d = arj_fast_create(hd.original, ctx);
        if (!d) return ARCERR_NO_MEMORY;
        rc = run(d, [](void* x, lz_input_t* in) { return arj_fast_decode(static_cast<arj_fast_t*>(x), in); }, h,
                 &hd, mask, out);
        arj_fast_free(d, ctx);
    } else {
        lhs_decoder_t* d = lzh_static_init(&LHS_ARJ, hd.original, ctx);
        if (!d) return ARCERR_NO_MEMORY;
        rc = run(d, [](void* x, lz_input_t* in) { return lzh_static_decode(static_cast<lhs_decoder_t*>(x), in); }, h, &hd,
                 mask, out);
        lzh_static_end(d, ctx);
    }
    return rc ? rc : header;
}
