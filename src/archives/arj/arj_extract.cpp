#include "archives/arj/arj.h"
#include "core/lz_pump.h"
#include "codecs/arj/arj_fast.h"
#include "codecs/lzh/lzh_static.h"
#include "core/input.h"
#include "core/output.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kCopyPiece = 4096;

// Stored members: copied in pieces that end on 4 KiB boundaries of the file.
[[nodiscard]] int copy_stored(arj_state_t* st) {
    HostBuf buf(st->ctx);
    if (!buf.alloc(kCopyPiece)) return ARCERR_NO_MEMORY;
    uint64_t left = st->packed, at = st->data_offset;
    uint64_t piece = kCopyPiece - at % kCopyPiece;
    while (left) {
        const uint64_t n = piece < left ? piece : left;
        if (!arc_read_exact(st->in, at, buf.data(), n, st->ctx)) return ARCERR_READ;
        if (int rc = arj_write(st, buf.data(), n)) return rc;
        left -= n;
        at += n;
        piece = kCopyPiece;
    }
    return 0;
}

int sink(void* st, const uint8_t* data, uint64_t n) { return arj_write(static_cast<arj_state_t*>(st), data, n); }

template <class D>
[[nodiscard]] int run(D* d, lz_step_fn step, arj_state_t* st) {
    PumpStatus status = PumpStatus::End;
    lz_pump_t p{d, step, &d->out, st->in, st->data_offset, st->packed, st->out, sink, st, st->ctx};
    if (int rc = lz_pump_run(&p, &status)) return rc;
    return lz_pump_code(status, ARCERR_UNEXPECTED_EOF);
}

}  // namespace

int arj_write(arj_state_t* st, const uint8_t* bytes, uint64_t n) {
    if (st->text_mask == 0xFF) return arc_write_charged(st->out, bytes, n, &st->ctx->progress, 0, st->ctx);
    // The decoders' history must keep the bytes as decoded, so the masked
    // copy is made apart.
    uint8_t t[kCopyPiece];
    while (n) {
        const uint64_t k = n < kCopyPiece ? n : kCopyPiece;
        for (uint64_t i = 0; i < k; ++i) t[i] = bytes[i] & st->text_mask;
        if (int rc = arc_write_charged(st->out, t, k, &st->ctx->progress, 0, st->ctx)) return rc;
        bytes += k;
        n -= k;
    }
    return 0;
}

int arj_decode(arj_state_t* st) {
    lhs_decoder_t* d = lzh_static_create(&LHS_ARJ, st->original, st->ctx);
    if (!d) return ARCERR_NO_MEMORY;
    const int rc =
        run(d, [](void* x, lz_input_t* in) { return lzh_static_decode(static_cast<lhs_decoder_t*>(x), in); }, st);
    lzh_static_free(d, st->ctx);
    return rc;
}

int arj_decode_fast(arj_state_t* st) {
    arj_fast_t* d = arj_fast_create(st->original, st->ctx);
    if (!d) return ARCERR_NO_MEMORY;
    const int rc = run(d, [](void* x, lz_input_t* in) { return arj_fast_decode(static_cast<arj_fast_t*>(x), in); }, st);
    arj_fast_free(d, st->ctx);
    return rc;
}

int arj_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->index == 0 && (m->flags & ARCFLAG_ENCRYPTED)) return ARCERR_ALL_ENCRYPTED;
    arj_header_t hd;
    const int header = arj_read_header(h->file, h->size, m->offset, &hd, &h->ctx);
    if (header != 0 && header != ARCERR_MALFORMED_HEADER) return header;
    if (hd.min_version > ARJ_NEWEST_NEEDED) return ARCERR_UNSUPPORTED_VERSION;
    if (hd.flags & ARJ_FLAG_GARBLED) return ARCERR_ENCRYPTED;
    if (hd.method > ARJ_METHOD_FASTEST || (hd.method == ARJ_METHOD_FASTEST && hd.version == ARJ_VERSION_NO_FASTEST))
        return ARCERR_UNSUPPORTED_METHOD;
    if (hd.file_type == ARJ_TYPE_DIR) return header;
    if (hd.file_type >= ARJ_TYPE_COMMENT) return ARCERR_UNSUPPORTED_VERSION;
    arj_state_t st{};
    st.in = h->file;
    st.out = out;
    st.ctx = &h->ctx;
    st.data_offset = hd.data_offset;
    st.packed = hd.packed;
    st.original = hd.original;
    st.host_os = hd.host_os;
    st.file_type = hd.file_type;
    st.version = hd.version;
    st.min_version = hd.min_version;
    st.flags = hd.flags;
    st.method = hd.method;
    // Text made elsewhere than on Unix is kept as 7-bit text.
    st.text_mask = hd.file_type == ARJ_TYPE_TEXT && hd.host_os != ARJ_OS_UNIX ? 0x7F : 0xFF;
    const int rc = hd.method == ARJ_METHOD_STORED    ? copy_stored(&st)
                   : hd.method == ARJ_METHOD_FASTEST ? arj_decode_fast(&st)
                                                     : arj_decode(&st);
    if (rc) return rc;
    // A volume holds a piece of a file that goes on in the next one or began
    // in the one before; arj packs each piece apart, so its bytes come out
    // whole, and the answer says they are not the file.
    if (hd.flags & (ARJ_FLAG_VOLUME | ARJ_FLAG_EXTFILE)) return ARCERR_MULTI_VOLUME;
    return header;
}
