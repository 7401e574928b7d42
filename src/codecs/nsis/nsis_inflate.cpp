/*
 * Each step copies the caller's four fields into a PumpSpan, runs the shared inflater over it and
 * moves the fields by what was used and made. A data error sets failed, which blocks further steps
 * until a reset.
 */
#include "codecs/nsis/nsis_inflate.h"

#include "util/host_mem.h"

PumpStatus nsis_inflate_create(nsis_inflate_state_t** out, host_ctx_t* ctx) {
    if (!out || !ctx) return PumpStatus::Misuse;
    *out = nullptr;
    auto* s = static_cast<nsis_inflate_state_t*>(host_calloc(1, sizeof(nsis_inflate_state_t), ctx));
    if (!s) return PumpStatus::NoMemory;
    if (!(s->dec = inflate_create(ctx))) {
        host_free(s, ctx);
        return PumpStatus::NoMemory;
    }
    // Cannot fail, as s is not null here; its status is dropped.
    nsis_inflate_reset(s, InflateVariant::NsisLen16);
    *out = s;
    return PumpStatus::Ok;
}

PumpStatus nsis_inflate_reset(nsis_inflate_state_t* s, InflateVariant variant) {
    if (!s) return PumpStatus::Misuse;
    s->next_in = nullptr;
    s->next_out = nullptr;
    s->avail_in = s->avail_out = 0;
    s->failed = false;
    inflate_reset(s->dec, variant);
    return PumpStatus::Ok;
}

void nsis_inflate_free(nsis_inflate_state_t** holder, host_ctx_t* ctx) {
    if (!holder || !*holder || !ctx) return;
    // The decoder goes first, since its pointer lives in the state.
    inflate_free((*holder)->dec, ctx);
    host_free(*holder, ctx);
    *holder = nullptr;
}

PumpStatus nsis_inflate(nsis_inflate_state_t* s) {
    if (!s || s->failed) return PumpStatus::Misuse;
    PumpSpan span{s->next_in, s->avail_in, s->next_out, s->avail_out, 0, 0};
    PumpStatus st = inflate_run(s->dec, &span);
    const uint64_t used = span.used, produced = span.made;
    // The fields move before the status is checked, so output ahead of an error still counts: 40
    // bytes made into 100 leave avail_out at 60.
    s->next_in += used;
    s->avail_in -= static_cast<uint32_t>(used);
    s->next_out += produced;
    s->avail_out -= static_cast<uint32_t>(produced);
    if (st != PumpStatus::BadData) return st;
    s->failed = true;
    return inflate_error(s->dec) == InflateError::BadBlockType ? PumpStatus::Unsupported : PumpStatus::BadData;
}
