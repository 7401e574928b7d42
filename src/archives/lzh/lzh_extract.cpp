#include "core/lz_pump.h"
#include "archives/lzh/lzh.h"
#include "codecs/lzh/lzh_dynamic.h"
#include "codecs/lzh/lzh_lzss.h"
#include "codecs/lzh/lzh_static.h"
#include "core/format.h"
#include "core/input.h"
#include "core/output.h"
#include "util/file_search.h"

namespace {

// The reader's result for a decoder that stopped early. Input that ran out
// keeps the code of the step it cut: a block header (bad header), a symbol
// (bad data) or a position (end of input); -lz5- members end short.
lzh_result_t result_of(PumpStatus st, lzh_class_t cls, uint8_t cut_in, char variant) {
    switch (st) {
        case PumpStatus::End: return LZH_OK;
        case PumpStatus::NoMemory: return LZH_NO_MEMORY;
        case PumpStatus::BadTable: return LZH_BAD_HEADER;
        case PumpStatus::BadData: return LZH_BAD_DATA;
        case PumpStatus::Truncated:
            if (cls == LZH_CLASS_STATIC)
                return cut_in == LHS_CUT_HEADER ? LZH_BAD_HEADER : cut_in == LHS_CUT_SYMBOL ? LZH_BAD_DATA : LZH_END;
            if (cls == LZH_CLASS_DYNAMIC) return LZH_BAD_HEADER;
            return variant == '5' ? LZH_END : LZH_READ;
        // The decoders stop with End or a failure; a sink that refused has
        // kept its own answer, which the caller gives before this one.
        case PumpStatus::Ok:
        case PumpStatus::NeedsInput:
        case PumpStatus::NeedsOutput:
        case PumpStatus::Stalled:
        case PumpStatus::BadHeader:
        case PumpStatus::BadMagic:
        case PumpStatus::MemoryLimit:
        case PumpStatus::Misuse:
        case PumpStatus::Unsupported:
        case PumpStatus::InputFailed:
        case PumpStatus::OutputFailed: return LZH_BAD_DATA;
    }
    return LZH_BAD_DATA;
}

// The reader's result for a failure of the way out.
lzh_result_t output_result(int rc) {
    switch (rc) {
        case ARCERR_OK: return LZH_OK;
        case ARCERR_NO_MEMORY: return LZH_NO_MEMORY;
        case ARCERR_SIZE_LIMIT: return LZH_SIZE_LIMIT;
        case ARCERR_ABORTED: return LZH_ABORTED;
        case ARCERR_WRITE: return LZH_WRITE;
    }
    return LZH_WRITE;  // no answer of the writer: nothing gives it
}

int sink(void* out, const uint8_t* data, uint64_t n) {
    return lzh_flush_output(data, n, static_cast<lzh_sink_t*>(out));
}

// The pump's answer is 0 or lzh_flush_output's result.
template <class D>
int run(D* d, lz_step_fn step, lz_output_t* out, host_file_t* f, uint64_t at, const lzh_header_t* hd,
        lzh_sink_t* dest, PumpStatus* st) {
    lz_pump_t p{d, step, out, f, at, static_cast<uint64_t>(hd->packed), dest->dest, sink, dest, dest->ctx};
    return lz_pump_run(&p, st);
}

lzh_result_t decode(host_file_t* f, uint64_t at, const lzh_header_t* hd, lzh_sink_t* dest) {
    host_ctx_t* ctx = dest->ctx;
    PumpStatus st = PumpStatus::End;
    int rc = 0;
    uint8_t cut_in = 0;
    const char variant = hd->method[3];
    switch (hd->method_class) {
        case LZH_CLASS_DIR: return LZH_OK;
        case LZH_CLASS_STORED: return lzh_copy_stored(f, at, static_cast<uint64_t>(hd->packed), hd->original, dest);
        case LZH_CLASS_STATIC: {
            lhs_params_t prm;
            if (!lhs_params_lzh(variant, &prm)) return LZH_BAD_HEADER;
            lhs_decoder_t* d = lzh_static_create(&prm, hd->original, ctx);
            if (!d) return LZH_NO_MEMORY;
            rc = run(d, [](void* x, lz_input_t* in) { return lzh_static_decode(static_cast<lhs_decoder_t*>(x), in); },
                     &d->out, f, at, hd, dest, &st);
            cut_in = d->cut_in;
            lzh_static_free(d, ctx);
            break;
        }
        case LZH_CLASS_DYNAMIC: {
            lhd_decoder_t* d = lzh_dynamic_create(hd->original, ctx);
            if (!d) return LZH_NO_MEMORY;
            rc = run(d, [](void* x, lz_input_t* in) { return lzh_dynamic_decode(static_cast<lhd_decoder_t*>(x), in); },
                     &d->out, f, at, hd, dest, &st);
            lzh_dynamic_free(d, ctx);
            break;
        }
        case LZH_CLASS_LZSS: {
            lzss_decoder_t* d = lzh_lzss_create(variant, hd->original, ctx);
            if (!d) return LZH_NO_MEMORY;
            rc = run(d, [](void* x, lz_input_t* in) { return lzh_lzss_decode(static_cast<lzss_decoder_t*>(x), in); },
                     &d->out, f, at, hd, dest, &st);
            lzh_lzss_free(d, ctx);
            break;
        }
        default: return LZH_BAD_METHOD;
    }
    // The pump answers 0 or what the sink answered: lzh_flush_output's result.
    if (rc) return static_cast<lzh_result_t>(rc);
    return result_of(st, hd->method_class, cut_in, variant);
}

}  // namespace

lzh_result_t lzh_flush_output(const uint8_t* buf, uint64_t n, lzh_sink_t* out) {
    return output_result(arc_write_charged(out->dest, buf, n, &out->ctx->progress, 0, out->ctx));
}

lzh_result_t lzh_copy_stored(host_file_t* f, uint64_t at, uint64_t packed, uint64_t size, lzh_sink_t* out) {
    // The stored bytes never reach past the packed size.
    const uint64_t n = size < packed ? size : packed;
    if (!arc_seek_at(f, at, out->ctx)) return LZH_READ;
    const int rc = file_copy_range(out->dest, f, n, &out->ctx->progress, out->ctx);
    if (rc == ARCERR_INCOMPLETE_BLOCK) return LZH_READ;
    if (rc) return output_result(rc);
    return n < size ? LZH_END : LZH_OK;
}

lzh_result_t lzh_decode_member(host_file_t* f, int64_t fsize, uint64_t pos, lzh_sink_t* out) {
    lzh_header_t hd;
    const lzh_result_t header = lzh_read_header(f, fsize, pos, &hd, 1, out->ctx);
    if (header != LZH_OK && header != LZH_DAMAGED) return header;
    lzh_result_t rc = decode(f, pos + hd.header_size, &hd, out);
    // A member whose mode names another kind (a link kept as data) is
    // written, and flagged, as its listing flags it.
    if (rc == LZH_OK && lzh_mode_names_other_kind(hd.unix_mode)) rc = LZH_DAMAGED;
    return rc == LZH_OK ? header : rc;
}

int lzh_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    lzh_sink_t sink{out, &h->ctx};
    return lzh_map_error(lzh_decode_member(h->file, h->file_size, m->offset, &sink));
}
