// The chunk decoder and its drive loop (see dmg_decoder.h).
#include "packages/dmg/dmg_decoder.h"

#include <cstring>

#include "codecs/xz/xz_stream.h"
#include "core/input.h"
#include "core/pump_errors.h"
#include "util/host_mem.h"

namespace {

bool reads_nothing(uint32_t type) { return type == DMG_CHUNK_ZERO || type == DMG_CHUNK_IGNORE; }

uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }

}  // namespace

dmg_decoder_t* dmg_decoder_create(host_ctx_t* ctx) {
    auto* d = static_cast<dmg_decoder_t*>(host_calloc(1, sizeof(dmg_decoder_t), ctx));
    if (!d) return nullptr;
    d->in = static_cast<uint8_t*>(host_malloc(DMG_DECODER_IN, ctx));
    d->out = static_cast<uint8_t*>(host_malloc(DMG_DECODER_OUT, ctx));
    if (!d->in || !d->out) {
        dmg_decoder_free(d, ctx);
        return nullptr;
    }
    d->in_capacity = DMG_DECODER_IN;
    d->out_capacity = DMG_DECODER_OUT;
    return d;
}

void dmg_decoder_free(dmg_decoder_t* d, host_ctx_t* ctx) {
    if (!d) return;
    dmg_decoder_end(d, ctx);
    host_free(d->in, ctx);
    host_free(d->out, ctx);
    host_free(d, ctx);
}

int dmg_decoder_init(dmg_decoder_t* d, uint32_t type, uint64_t out_size, uint64_t in_size, host_ctx_t* ctx) {
    if (!d) return ARCERR_BAD_HANDLE;  // dmg_test calls it without a decoder
    dmg_decoder_end(d, ctx);
    d->type = type;
    d->done = 0;
    d->in_at = 0;
    d->in_avail = 0;
    d->out_left = d->out_capacity;
    d->out_size = out_size;
    d->in_size = in_size;
    switch (type) {
        case DMG_CHUNK_ZERO:
        case DMG_CHUNK_RAW:
        case DMG_CHUNK_IGNORE: return 0;
        case DMG_CHUNK_ADC: {
            d->adc = {};
            const PumpStatus st = adc_create(&d->adc, out_size, ctx);
            if (st != PumpStatus::Ok) return arc_pump_error(st);
            break;
        }
        case DMG_CHUNK_ZLIB:
        case DMG_CHUNK_BZIP2: {
            const PumpCodec codec = type == DMG_CHUNK_ZLIB ? PumpCodec::Zlib : PumpCodec::Bzip2;
            const PumpStatus st = pump_drive_create(&d->pump, codec, ZLIB_FRAMING_ZLIB, ctx);
            if (st != PumpStatus::Ok) return arc_pump_error(st);
            break;
        }
        case DMG_CHUNK_XZ:
            if (in_size > static_cast<uint64_t>(INT64_MAX)) return ARCERR_BAD_DATA;
            d->xz = xz_decoder_create(ctx);
            if (!d->xz) return ARCERR_NO_MEMORY;
            d->xz->total_in = in_size;
            break;
        default: return ARCERR_UNSUPPORTED_METHOD;
    }
    d->live = 1;
    return 0;
}

void dmg_decoder_end(dmg_decoder_t* d, host_ctx_t* ctx) {
    if (!d || !d->live) return;
    switch (d->type) {
        case DMG_CHUNK_ADC: adc_free(&d->adc, ctx); break;
        case DMG_CHUNK_ZLIB:
        case DMG_CHUNK_BZIP2: pump_drive_free(&d->pump); break;
        case DMG_CHUNK_XZ:
            xz_decoder_free(d->xz, ctx);
            d->xz = nullptr;
            break;
        default: break;
    }
    d->live = 0;
}

// Points a codec's stream fields at this step's input and the decoder's
// output, runs it, and counts what it took and what it made.
template <class Stream, class Run>
auto run_stream(Stream* s, const uint8_t* in, uint64_t avail, const dmg_decoder_t* d, uint64_t* used, uint64_t* made,
                Run run) {
    s->next_in = in;
    s->avail_in = avail;
    s->next_out = d->out;
    s->avail_out = d->out_capacity;
    auto st = run(s);
    *used = avail - s->avail_in;
    *made = d->out_capacity - s->avail_out;
    return st;
}

int dmg_decoder_run(dmg_decoder_t* d, bool final, host_ctx_t* ctx) {
    if (!d) return ARCERR_BAD_HANDLE;  // dmg_test calls it without a decoder
    if (!d->in || !d->out) return ARCERR_BAD_HANDLE;
    const uint8_t* in = d->in + d->in_at;
    const uint64_t avail = d->in_avail;
    uint64_t used = 0, made = 0;
    PumpStatus failed = PumpStatus::Ok;  // the codec's answer when it stopped the chunk
    switch (d->type) {
        case DMG_CHUNK_RAW:
            used = made = min_u64(avail, d->out_capacity);
            std::memcpy(d->out, in, made);
            if (!avail) d->done = 1;
            break;
        case DMG_CHUNK_ZERO:
        case DMG_CHUNK_IGNORE:
            used = made = min_u64(avail, d->out_capacity);
            std::memset(d->out, 0, made);
            if (!avail) d->done = 1;
            break;
        case DMG_CHUNK_ADC: {
            if (!d->live) return ARCERR_BAD_HANDLE;
            PumpStatus st = run_stream(&d->adc, in, avail, d, &used, &made, adc_decode);
            if (st == PumpStatus::End) d->done = 1;
            else if (pump_failed(st)) failed = st;
            break;
        }
        case DMG_CHUNK_ZLIB:
        case DMG_CHUNK_BZIP2: {
            if (!d->live) return ARCERR_BAD_HANDLE;
            PumpSpan s{in, avail, d->out, d->out_capacity, 0, 0};
            const PumpStatus st = pump_drive_step(&d->pump, &s);
            used = s.used;
            made = s.made;
            // Stalled (zlib's) before the last input only asks for more of it.
            if (st == PumpStatus::End) d->done = 1;
            else if (st != PumpStatus::Ok && !(st == PumpStatus::Stalled && !final)) failed = st;
            break;
        }
        case DMG_CHUNK_XZ: {
            if (!d->live || !d->xz) return ARCERR_BAD_HANDLE;
            auto step = [&](xz_stream_t* p) { return xz_decode(p, final ? 1 : 0, ctx); };
            PumpStatus st = run_stream(d->xz, in, avail, d, &used, &made, step);
            if (st == PumpStatus::End) d->done = 1;
            else if (st != PumpStatus::Ok) failed = st;
            break;
        }
        default: return ARCERR_UNSUPPORTED_METHOD;
    }
    d->in_at += used;
    d->in_avail -= used;
    d->out_left = d->out_capacity - made;
    if (failed == PumpStatus::Ok) return 0;
    // The chunk's stored bytes are all in hand, so a stream that ends before
    // its end (XZ's Truncated) is a damaged chunk, not a cut image; and an XZ
    // filter or check the decoder does not take is damage too:
    // ARCERR_UNSUPPORTED_METHOD is kept for the chunk types the image reader
    // does not take, which end the partition.
    return arc_pump_error(failed,
                          {{PumpStatus::Truncated, ARCERR_BAD_DATA}, {PumpStatus::Unsupported, ARCERR_BAD_DATA}});
}

int dmg_decoder_pump(dmg_decoder_t* d, uint64_t start, host_file_t* f, dmg_take_fn take, void* user,
                     host_ctx_t* ctx) {
    if (d->in_size > static_cast<uint64_t>(INT64_MAX)) return ARCERR_BAD_HANDLE;
    const bool virtual_input = reads_nothing(d->type);
    uint64_t remaining = virtual_input ? d->out_size : d->in_size;
    uint64_t pos = start;
    uint32_t stalls = 0;
    while (!d->done) {
        if (d->in_avail == 0 && remaining) {
            const uint64_t n = min_u64(remaining, d->in_capacity);
            if (!virtual_input) {
                if (!arc_read_exact(f, pos, d->in, n, ctx)) return ARCERR_READ;
                pos += n;
            }
            remaining -= n;
            d->in_at = 0;
            d->in_avail = n;
        }
        const uint64_t before = d->in_avail;
        int rc = dmg_decoder_run(d, remaining == 0, ctx);
        const uint64_t made = d->out_capacity - d->out_left;
        // Output of the step that failed is still handed on, as far as it went.
        if (made) {
            int trc = take(user, d->out, made);
            if (trc) return trc;
        }
        if (rc) return rc;
        if (!made && before == d->in_avail && !d->done) {
            // Nothing moved. ADC notes the first stop for lack of input and
            // answers bad data on the next; any other codec is stuck now.
            if (d->type != DMG_CHUNK_ADC || ++stalls > 2) return ARCERR_BAD_DATA;
        }
    }
    return 0;
}
