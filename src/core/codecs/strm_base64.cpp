// The base64 codec: the stream decoder of codecs/base64 plus a finished flag, so
// that nothing is read once padding has ended the data.
#include "core/codecs/strm_codecs.h"
#include "codecs/base64.h"

namespace {

struct strm_base64_t {
    b64_stream_t* b64;
    uint32_t finished;
};

}  // namespace

strm_status strm_base64_init(void** state, host_ctx_t* ctx) {
    auto* h = static_cast<strm_base64_t*>(host_calloc(1, sizeof(strm_base64_t), ctx));
    if (!h) return STRM_NO_MEMORY;
    if (b64_create(&h->b64, ctx) != PumpStatus::Ok) {
        host_free(h, ctx);
        return STRM_NO_MEMORY;
    }
    *state = h;
    return STRM_OK;
}

void strm_base64_end(void** state, host_ctx_t* ctx) {
    auto* h = static_cast<strm_base64_t*>(*state);
    if (!h) return;
    b64_free(h->b64, ctx);
    host_free(h, ctx);
    *state = nullptr;
}

strm_status strm_base64_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                            uint64_t* consumed, uint64_t* produced) {
    auto* h = static_cast<strm_base64_t*>(state);
    if (h->finished) return STRM_NO_PROGRESS;
    b64_stream_t* s = h->b64;
    s->next_in = in;
    s->avail_in = in_len;
    s->next_out = out;
    s->avail_out = out_cap;
    const PumpStatus rc = b64_decode(s);
    *consumed = in_len - s->avail_in;
    *produced = out_cap - s->avail_out;
    switch (rc) {
        case PumpStatus::Ok:
        case PumpStatus::Stalled:
            return STRM_OK;
        case PumpStatus::End:
            h->finished = 1;
            return STRM_OK;
        case PumpStatus::NeedsInput:
            return STRM_NEED_INPUT;
        default:
            return STRM_STREAM_ERROR;
    }
}
