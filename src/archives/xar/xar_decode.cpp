// The decoding steps of XAR data: stored bytes are copied, zlib streams
// inflated and bzip2 streams decompressed by their libraries, each step into
// the same 64 KiB output buffer.
#include <cstring>

#include "archives/xar/xar.h"
#include "codecs/bzip2_pump.h"
#include "codecs/zlib_pump.h"
#include "core/input.h"

namespace {
constexpr uint32_t kOutSize = 64 * 1024;
constexpr uint32_t kInSize = 32 * 1024;
}

struct xar_decoder_t {
    int32_t encoding;
    bool ended;
    bool started;
    ZlibPump z;
    Bzip2Pump bz;
    const uint8_t* in;
    uint32_t avail;
    uint8_t out[kOutSize];
    uint8_t in_buf[kInSize];
};

xar_decoder_t* xar_decoder_create(int32_t encoding, int* status, host_ctx_t* ctx) {
    if (encoding != XAR_ENC_STORED && encoding != XAR_ENC_ZLIB && encoding != XAR_ENC_BZIP2) {
        *status = XAR_BAD_CODEC;
        return nullptr;
    }
    auto* d = static_cast<xar_decoder_t*>(host_calloc(1, sizeof(xar_decoder_t), ctx));
    if (!d) {
        *status = XAR_NO_MEMORY;
        return nullptr;
    }
    d->encoding = encoding;
    if (encoding == XAR_ENC_ZLIB) {
        const PumpStatus r = zlib_pump_init(&d->z, ZLIB_FRAMING_ZLIB, ctx);
        if (r != PumpStatus::Ok) {
            host_free(d, ctx);
            *status = r == PumpStatus::NoMemory ? XAR_NO_MEMORY : XAR_BAD_CODEC;
            return nullptr;
        }
    } else if (encoding == XAR_ENC_BZIP2) {
        const PumpStatus r = bzip2_pump_init(&d->bz, 0, 0, ctx);
        if (r != PumpStatus::Ok) {
            host_free(d, ctx);
            *status = r == PumpStatus::NoMemory ? XAR_NO_MEMORY : XAR_BAD_CODEC;
            return nullptr;
        }
    }
    d->started = true;
    *status = XAR_OK;
    return d;
}

void xar_decoder_free(xar_decoder_t* d, host_ctx_t* ctx) {
    if (!d) return;
    if (d->started && d->encoding == XAR_ENC_ZLIB) zlib_pump_end(&d->z);
    if (d->started && d->encoding == XAR_ENC_BZIP2) bzip2_pump_end(&d->bz);
    host_free(d, ctx);
}

void xar_decoder_feed(xar_decoder_t* d, const uint8_t* in, uint32_t n) {
    d->in = in;
    d->avail = n;
}

uint32_t xar_decoder_pending_input(const xar_decoder_t* d) { return d->avail; }

int xar_decode_block(xar_decoder_t* d, const uint8_t** out, uint32_t* produced, uint32_t* room, bool* ended) {
    *out = d->out;
    *produced = 0;
    *room = kOutSize;
    int status = XAR_OK;
    switch (d->encoding) {
        case XAR_ENC_STORED: {
            const uint32_t n = d->avail < kOutSize ? d->avail : kOutSize;
            if (!n) {
                d->ended = true;
                break;
            }
            std::memcpy(d->out, d->in, n);
            d->in += n;
            d->avail -= n;
            *produced = n;
            break;
        }
        case XAR_ENC_ZLIB: {
            d->z.next_in = d->in;
            d->z.avail_in = d->avail;
            d->z.next_out = d->out;
            d->z.avail_out = kOutSize;
            const PumpStatus r = zlib_pump_run(&d->z);
            d->in = d->z.next_in;
            d->avail = static_cast<uint32_t>(d->z.avail_in);
            *produced = kOutSize - static_cast<uint32_t>(d->z.avail_out);
            if (r == PumpStatus::End) d->ended = true;
            else if (r == PumpStatus::NoMemory) status = XAR_NO_MEMORY;
            else if (r != PumpStatus::Ok) status = XAR_BAD_DATA;
            break;
        }
        case XAR_ENC_BZIP2: {
            d->bz.next_in = d->in;
            d->bz.avail_in = d->avail;
            d->bz.next_out = d->out;
            d->bz.avail_out = kOutSize;
            const PumpStatus r = bzip2_pump_run(&d->bz);
            d->in = d->bz.next_in;
            d->avail = static_cast<uint32_t>(d->bz.avail_in);
            *produced = kOutSize - static_cast<uint32_t>(d->bz.avail_out);
            if (r == PumpStatus::End) d->ended = true;
            else if (r == PumpStatus::NoMemory) status = XAR_NO_MEMORY;
            else if (r != PumpStatus::Ok) status = XAR_BAD_DATA;
            break;
        }
        default: status = XAR_BAD_CODEC;
    }
    *room = kOutSize - *produced;
    *ended = d->ended;
    return status;
}

int xar_pump(xar_decoder_t* d, host_file_t* f, uint64_t at, uint64_t length, xar_sink_fn sink, void* user,
             host_ctx_t* ctx) {
    uint64_t remaining = length;
    for (;;) {
        if (!d->avail && remaining) {
            const uint32_t n = remaining < kInSize ? static_cast<uint32_t>(remaining) : kInSize;
            if (at > uint64_t(INT64_MAX) || arc_read_at(f, static_cast<int64_t>(at), d->in_buf, n, ctx) != n)
                return XAR_READ;
            at += n;
            remaining -= n;
            xar_decoder_feed(d, d->in_buf, n);
        }
        if (d->ended) {
            // Bytes after the end of the stream: a step would neither take
            // nor make anything.
            return d->avail || remaining ? XAR_NO_PROGRESS : XAR_OK;
        }
        const uint32_t before = d->avail;
        const uint8_t* out;
        uint32_t produced, room;
        bool ended;
        const int st = xar_decode_block(d, &out, &produced, &room, &ended);
        // What decoded before a failure is kept.
        const int wst = produced ? sink(user, out, produced) : XAR_OK;
        if (st) return st;
        if (wst) return wst;
        if (!ended && !produced && before == d->avail && !remaining) return XAR_BAD_DATA;  // cut short
        if (ended && room > 0 && !d->avail && !remaining) return XAR_OK;
    }
}
