#include "core/lz_pump.h"
#include "archives/lzh/lzh.h"
#include "codecs/lzh/lzh_dynamic.h"
#include "codecs/lzh/lzh_lzss.h"
#include "codecs/lzh/lzh_static.h"
#include "core/format.h"
#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "util/file_search.h"

namespace {

// The code of a decoder that stopped early. The decoders end with End,
// BadData, BadTable or Truncated, the pump with NoMemory. Input that ran out
// keeps the code of the step it cut: a block header (bad header), a symbol
// (bad table) or a position (end of input); -lh1- members cut anywhere are a
// bad header, -lz5- members end short and -lzs- ones answer a read failure.
[[nodiscard]] int decoder_code(PumpStatus st, lzh_class_t cls, uint8_t cut_in, char variant) {
    int cut = variant == '5' ? ARCERR_UNEXPECTED_EOF : ARCERR_READ;
    if (cls == LZH_CLASS_STATIC)
        cut = cut_in == LHS_CUT_HEADER   ? ARCERR_BAD_HEADER
              : cut_in == LHS_CUT_SYMBOL ? ARCERR_BAD_TABLE
                                         : ARCERR_UNEXPECTED_EOF;
    if (cls == LZH_CLASS_DYNAMIC) cut = ARCERR_BAD_HEADER;
    // A table the data cannot build is a damaged block header; damaged
    // codes are told as a bad table.
    return arc_pump_error(st, {{PumpStatus::Truncated, cut},
                               {PumpStatus::BadTable, ARCERR_BAD_HEADER},
                               {PumpStatus::BadData, ARCERR_BAD_TABLE}});
}

int sink(void* out, const uint8_t* data, uint64_t n) {
    return lzh_flush_output(data, n, static_cast<lzh_sink_t*>(out));
}

// The pump's answer is 0 or lzh_flush_output's result.
template <class D>
[[nodiscard]] int run(D* d, lz_step_fn step, lz_output_t* out, host_file_t* f, uint64_t at, const lzh_header_t* hd,
                      lzh_sink_t* dest, PumpStatus* st) {
    lz_pump_t p{d, step, out, f, at, hd->packed, dest->dest, sink, dest, dest->ctx};
    return lz_pump_run(&p, st);
}

[[nodiscard]] int decode(host_file_t* f, uint64_t at, const lzh_header_t* hd, lzh_sink_t* dest) {
    host_ctx_t* ctx = dest->ctx;
    PumpStatus st = PumpStatus::End;
    int rc = 0;
    uint8_t cut_in = 0;
    const char variant = hd->method[3];
    switch (hd->method_class) {
        case LZH_CLASS_DIR: return ARCERR_OK;
        case LZH_CLASS_STORED: return lzh_copy_stored(f, at, hd->packed, hd->original, dest);
        case LZH_CLASS_STATIC: {
            lhs_params_t prm;
            if (!lhs_params_lzh(variant, &prm)) return ARCERR_BAD_HEADER;
            lhs_decoder_t* d = lzh_static_create(&prm, hd->original, ctx);
            if (!d) return ARCERR_NO_MEMORY;
            rc = run(d, [](void* x, lz_input_t* in) { return lzh_static_decode(static_cast<lhs_decoder_t*>(x), in); },
                     &d->out, f, at, hd, dest, &st);
            cut_in = d->cut_in;
            lzh_static_free(d, ctx);
            break;
        }
        case LZH_CLASS_DYNAMIC: {
            lhd_decoder_t* d = lzh_dynamic_create(hd->original, ctx);
            if (!d) return ARCERR_NO_MEMORY;
            rc = run(d, [](void* x, lz_input_t* in) { return lzh_dynamic_decode(static_cast<lhd_decoder_t*>(x), in); },
                     &d->out, f, at, hd, dest, &st);
            lzh_dynamic_free(d, ctx);
            break;
        }
        case LZH_CLASS_LZSS: {
            lzss_decoder_t* d = lzh_lzss_create(variant, hd->original, ctx);
            if (!d) return ARCERR_NO_MEMORY;
            rc = run(d, [](void* x, lz_input_t* in) { return lzh_lzss_decode(static_cast<lzss_decoder_t*>(x), in); },
                     &d->out, f, at, hd, dest, &st);
            lzh_lzss_free(d, ctx);
            break;
        }
        default: return ARCERR_UNSUPPORTED_METHOD;
    }
    // The pump answers 0 or what the sink answered: lzh_flush_output's code.
    if (rc) return rc;
    return decoder_code(st, hd->method_class, cut_in, variant);
}

}  // namespace

int lzh_flush_output(const uint8_t* buf, uint64_t n, lzh_sink_t* out) {
    return arc_write_charged(out->dest, buf, n, &out->ctx->progress, 0, out->ctx);
}

int lzh_copy_stored(host_file_t* f, uint64_t at, uint64_t packed, uint64_t size, lzh_sink_t* out) {
    // The stored bytes never reach past the packed size.
    const uint64_t n = size < packed ? size : packed;
    if (!arc_seek_at(f, at, out->ctx)) return ARCERR_READ;
    const int rc = file_copy_range(out->dest, f, n, &out->ctx->progress, out->ctx);
    if (rc == ARCERR_INCOMPLETE_BLOCK) return ARCERR_READ;
    if (rc) return rc;
    return n < size ? ARCERR_UNEXPECTED_EOF : ARCERR_OK;
}

int lzh_decode_member(host_file_t* f, uint64_t fsize, uint64_t pos, lzh_sink_t* out) {
    lzh_header_t hd;
    const int header = lzh_read_header(f, fsize, pos, &hd, 1, out->ctx);
    if (header != ARCERR_OK && header != ARCERR_MALFORMED_HEADER) return header;
    int rc = decode(f, pos + hd.header_size, &hd, out);
    // A member whose mode names another kind (a link kept as data) is
    // written, and flagged, as its listing flags it.
    if (rc == ARCERR_OK && lzh_mode_names_other_kind(hd.unix_mode)) rc = ARCERR_MALFORMED_HEADER;
    return rc == ARCERR_OK ? header : rc;
}

int lzh_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    lzh_sink_t sink{out, &h->ctx};
    return lzh_decode_member(h->file, h->size, m->offset, &sink);
}
