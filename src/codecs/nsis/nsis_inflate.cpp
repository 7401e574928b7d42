#include "codecs/nsis/nsis_inflate.h"

#include "util/host_mem.h"

int nsis_inflate_create(nsis_inflate_state_t** out, host_ctx_t* ctx) {
    if (!out || !ctx) return 1;
    *out = nullptr;
    auto* s = static_cast<nsis_inflate_state_t*>(host_calloc(1, sizeof(nsis_inflate_state_t), ctx));
    if (!s) return 3;
    if (!(s->dec = inflate_create(ctx))) {
        host_free(s, ctx);
        return 3;
    }
    nsis_inflate_reset(s, InflateVariant::NsisLen16);
    *out = s;
    return 0;
}

int nsis_inflate_reset(nsis_inflate_state_t* s, InflateVariant variant) {
    if (!s) return 1;
    s->next_in = nullptr;
    s->next_out = nullptr;
    s->avail_in = s->avail_out = 0;
    s->failed = false;
    inflate_reset(s->dec, variant);
    return 0;
}

void nsis_inflate_free(nsis_inflate_state_t** holder, host_ctx_t* ctx) {
    if (!holder || !*holder || !ctx) return;
    inflate_destroy((*holder)->dec, ctx);
    host_free(*holder, ctx);
    *holder = nullptr;
}

int nsis_inflate(nsis_inflate_state_t* s) {
    if (!s || s->failed) return NSIS_INFLATE_FAILED;
    size_t used = 0, produced = 0;
    PumpStatus st = inflate_run(s->dec, s->next_in, s->avail_in, &used, s->next_out, s->avail_out, &produced);
    s->next_in += used;
    s->avail_in -= static_cast<uint32_t>(used);
    s->next_out += produced;
    s->avail_out -= static_cast<uint32_t>(produced);
    if (st == PumpStatus::End) return NSIS_INFLATE_END;
    if (st != PumpStatus::BadData) return NSIS_INFLATE_MORE;
    s->failed = true;
    return inflate_error(s->dec) == InflateError::BadBlockType ? NSIS_INFLATE_FAILED : NSIS_INFLATE_DATA;
}
