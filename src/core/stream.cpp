// The stream decompressor: a method chosen at open, a codec of the codec layer
// underneath, buffers supplied by the host on every call. Errors are sticky:
// once a call has failed, every later call fails with the same code, and a
// reset does not lift it (a reset that fails is such a failure).
#include "core/stream.h"

#include "core/strm_codec.h"

struct strm_t {
    uint32_t method;
    uint32_t error;      // the sticky stream error, 0 while healthy
    host_ctx_t ctx;      // the stream's own copy: every allocation goes here
    strm_codec_t* codec;
};

namespace {

// Codec of each method, indexed by method (0 unused).
constexpr uint32_t kCodecOfMethod[8] = {
    0,
    STRM_CODEC_BROTLI,
    STRM_CODEC_ZLIB,
    STRM_CODEC_DEFLATE,
    STRM_CODEC_GZIP,
    STRM_CODEC_BASE64,
    STRM_CODEC_COPY,
    STRM_CODEC_LZMA,
};
constexpr uint32_t kMethodLimit = 8;

// A call during which the host refused the codec memory fails for want of
// it, even where the codec did without: what it made may not be what the
// input holds (core/host_faults.h says why for the archive calls).
strm_status after_refusal(const host_ctx_t* ctx, strm_status st) {
    return ctx->faults & HOST_FAULT_MEMORY ? STRM_NO_MEMORY : st;
}

}  // namespace

int strm_map_error(strm_status status) {
    // Switched over every status, so the compiler names one left unmapped.
    switch (status) {
        case STRM_DATA_ERROR: return STRMERR_BAD_DATA;
        case STRM_NO_MEMORY: return STRMERR_NO_MEMORY;
        case STRM_BAD_ARG: return STRMERR_BAD_ARG;
        case STRM_STREAM_ERROR: return STRMERR_FAILED;
        // No failures: the callers answer them themselves and never map
        // them; a failure code all the same, should one be asked.
        case STRM_OK:
        case STRM_NO_PROGRESS:
        case STRM_NEED_INPUT: return STRMERR_FAILED;
    }
    return STRMERR_FAILED;  // a value outside the enum
}

strm_t* strm_open(host_ctx_t* ctx, arc_instance_t* inst, uint32_t method, int* err) {
    if (!ctx || !inst || method >= kMethodLimit) {
        if (err) *err = STRMERR_BAD_ARG;
        return nullptr;
    }
    if (err) *err = 0;
    auto* s = static_cast<strm_t*>(host_calloc(1, sizeof(strm_t), ctx));
    if (!s) {
        if (err) *err = STRMERR_NO_MEMORY;
        return nullptr;
    }
    if (method < STRM_METHOD_BROTLI) {
        host_free(s, ctx);
        if (err) *err = STRMERR_BAD_ARG;
        return nullptr;
    }
    s->method = method;
    s->ctx = *ctx;
    s->ctx.faults = 0;
    strm_status st = strm_codec_create(kCodecOfMethod[method], &s->codec, &s->ctx);
    if (st == STRM_OK) st = after_refusal(&s->ctx, st);
    if (st != STRM_OK) {
        strm_codec_destroy(&s->codec, &s->ctx);
        host_free(s, ctx);
        if (err) *err = strm_map_error(st);
        return nullptr;
    }
    return s;
}

void strm_close(strm_t* s) {
    if (!s) return;
    // Free through a copy: the object holding the context goes last.
    host_ctx_t ctx = s->ctx;
    strm_codec_destroy(&s->codec, &s->ctx);
    host_free(s, &ctx);
}

int strm_reset(strm_t* s, int* err) {
    if (!s || !s->codec || s->method >= kMethodLimit) {
        if (err) *err = STRMERR_BAD_ARG;
        return -1;
    }
    if (err) *err = 0;
    s->ctx.faults = 0;
    const strm_status st = after_refusal(&s->ctx, strm_codec_reset(s->codec, &s->ctx));
    if (st != STRM_OK) {
        // A codec left without its state can decode nothing more.
        s->error = static_cast<uint32_t>(strm_map_error(st));
        if (err) *err = static_cast<int>(s->error);
        return -1;
    }
    return 0;
}

int strm_process(strm_t* s, strm_bufs_t* bufs, uint64_t* consumed, uint64_t* produced, int* err) {
    if (!s || !s->codec || !bufs || s->method >= kMethodLimit || (!bufs->in && bufs->in_len) ||
        (!bufs->out && bufs->out_cap) || !consumed || !produced) {
        if (err) *err = STRMERR_BAD_ARG;
        return -1;
    }
    if (err) *err = 0;
    *consumed = 0;
    *produced = 0;
    if (s->error) {
        if (err) *err = static_cast<int>(s->error);
        return -1;
    }
    s->ctx.faults = 0;
    strm_status st = strm_codec_process(s->codec, bufs->in, bufs->in_len, bufs->out, bufs->out_cap, consumed,
                                        produced, 0, &s->ctx);
    st = after_refusal(&s->ctx, st);
    if (st == STRM_OK || st == STRM_NO_PROGRESS || st == STRM_NEED_INPUT) return st;
    s->error = static_cast<uint32_t>(strm_map_error(st));
    if (err) *err = static_cast<int>(s->error);
    return -1;
}
