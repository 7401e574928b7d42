#include "core/lz_pump.h"
#include "archives/zoo/zoo.h"
#include "codecs/lzh/lzh_static.h"
#include "codecs/zoo/zoo_lzw.h"
#include "core/input.h"
#include "core/output.h"
#include "util/file_search.h"

namespace {

template <class D>
[[nodiscard]] int run(D* d, lz_step_fn step, arc_handle_t* h, const zoo_dir_entry_t* e, host_file_t* out,
                      PumpStatus* st) {
    // The input stops at the member's stored size: the bytes of the next
    // member are no part of this stream.
    lz_pump_t p{d, step, &d->out, h->file, e->data, e->stored, out, nullptr, nullptr, &h->ctx};
    return lz_pump_run(&p, st);
}

// ZOO_METHOD_LZW.
[[nodiscard]] int lzw_member(arc_handle_t* h, const zoo_dir_entry_t* e, host_file_t* out, uint64_t* made) {
    zoo_lzw_t* d = zoo_lzw_create(&h->ctx);
    if (!d) return ARCERR_NO_MEMORY;
    PumpStatus st = PumpStatus::End;
    const int rc =
        run(d, [](void* x, lz_input_t* in) { return zoo_lzw_decode(static_cast<zoo_lzw_t*>(x), in); }, h, e, out, &st);
    *made = d->out.produced;
    zoo_lzw_free(d, &h->ctx);
    if (rc) return rc;
    // The LZW stream that ends before its end code answers a read failure.
    return lz_pump_code(st, ARCERR_READ);
}

}  // namespace

int zoo_lzh_decode(arc_handle_t* h, const zoo_dir_entry_t* e, host_file_t* out, uint64_t* made) {
    lhs_decoder_t* d = lzh_static_create(&LHS_ZOO, UINT64_MAX, &h->ctx);
    if (!d) return ARCERR_NO_MEMORY;
    PumpStatus st = PumpStatus::End;
    const int rc = run(d, [](void* x, lz_input_t* in) { return lzh_static_decode(static_cast<lhs_decoder_t*>(x), in); },
                       h, e, out, &st);
    *made = d->out.produced;
    lzh_static_free(d, &h->ctx);
    if (rc) return rc;
    return lz_pump_code(st, ARCERR_UNEXPECTED_EOF);
}

int zoo_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    zoo_dir_entry_t e;
    // An entry that does not read whole here (or reads as the chain's end)
    // is a damaged header, whatever kept it from reading.
    if (zoo_read_dir_entry(h->file, m->offset, &e, ctx) != ARCERR_OK || e.last) return ARCERR_BAD_HEADER;
    if (e.major > ZOO_NEWEST_MAJOR || (e.major == ZOO_NEWEST_MAJOR && e.minor > ZOO_NEWEST_MINOR))
        return ARCERR_UNSUPPORTED_VERSION;
    // (A size the host could not tell is 0: no data lies inside it.)
    if (h->size < e.data) return ARCERR_BAD_HEADER;
    uint64_t made = 0;
    int rc;
    switch (e.method) {
        case ZOO_METHOD_STORED:
            if (!arc_seek_at(h->file, e.data, ctx)) return ARCERR_UNEXPECTED_EOF;
            rc = file_copy_range(out, h->file, e.stored, &ctx->progress, ctx);
            if (rc == ARCERR_INCOMPLETE_BLOCK) rc = ARCERR_READ;
            made = e.stored;
            break;
        case ZOO_METHOD_LZW: rc = lzw_member(h, &e, out, &made); break;
        case ZOO_METHOD_LZH: rc = zoo_lzh_decode(h, &e, out, &made); break;
        default: return ARCERR_UNSUPPORTED_METHOD;
    }
    // A stream may run on past the original size; one that ends before it
    // (or stored bytes that the chain cut shorter) leaves the member short.
    if (rc == ARCERR_OK && made < e.original) rc = ARCERR_UNEXPECTED_EOF;
    return rc;
}
