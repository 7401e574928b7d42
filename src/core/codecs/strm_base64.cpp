// The base64 codec: the stream decoder of codecs/base64 plus a finished flag, so
// that once padding has ended the data nothing is read but the line ends and
// blanks that close the text (`base64` writes a line end after the padding):
// any other byte is left unread, for the caller to tell as no part of the
// stream.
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
    if (const PumpStatus made = b64_create(&h->b64, ctx); made != PumpStatus::Ok) {
        host_free(h, ctx);
        return strm_status_of(made, 0);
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
    if (h->finished) {
        // The line ends and blanks that close the text, in a later call;
        // anything else stays unread: it is no part of the stream.
        *consumed = b64_closing_blanks(in, in_len);
        return STRM_OK;
    }
    b64_stream_t* s = h->b64;
    s->next_in = in;
    s->avail_in = in_len;
    s->next_out = out;
    s->avail_out = out_cap;
    const PumpStatus rc = b64_decode(s);
    if (rc == PumpStatus::End) {
        h->finished = 1;
        s->next_in += b64_closing_blanks(s->next_in, s->avail_in);
        s->avail_in = in_len - static_cast<uint64_t>(s->next_in - in);
    }
    *consumed = in_len - s->avail_in;
    *produced = out_cap - s->avail_out;
    // The decoder answers Ok, End, or NeedsInput for a group left open;
    // Stalled (no buffers) does not happen here: the layer hands over real
    // pointers.
    return strm_status_of(rc, s->avail_out);
}
