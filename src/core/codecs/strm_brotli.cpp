// The Brotli codec over libbrotlidec, with large windows (up to 1 GiB) allowed.
//
// The window size comes from the input, but the decoder sizes its ring buffer
// by the output it has to hold, so a large-window stream with little output
// costs little. Every allocation goes to the host through callbacks that refuse
// a single request above ARC_DEFAULT_MEMORY_CAP plus the ring buffer's
// write-ahead slack: a stream that would need a bigger window fails with
// STRM_NO_MEMORY instead of taking gigabytes.
#include "core/codecs/strm_codecs.h"
#include "util/host_mem.h"

namespace {

// The decoder asks for its ring buffer plus a few dozen bytes of write-ahead
// room; this much headroom lets a window of exactly the cap (2^28) through.
constexpr uint64_t kRingBufferSlack = 4096;

void* strm_brotli_alloc(void* opaque, size_t size) {
    auto* h = static_cast<strm_brotli_t*>(opaque);
    if (!h || size > h->alloc_cap) return nullptr;
    return host_malloc(size, h->ctx);
}

void strm_brotli_free(void* opaque, void* address) {
    auto* h = static_cast<strm_brotli_t*>(opaque);
    if (!h || !address) return;
    host_free(address, h->ctx);
}

bool is_allocation_error(BrotliDecoderErrorCode e) {
    switch (e) {
        case BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES:
        case BROTLI_DECODER_ERROR_ALLOC_TREE_GROUPS:
        case BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MAP:
        case BROTLI_DECODER_ERROR_ALLOC_RING_BUFFER_1:
        case BROTLI_DECODER_ERROR_ALLOC_RING_BUFFER_2:
        case BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES:
            return true;
        default:
            return false;
    }
}

}  // namespace

strm_status strm_brotli_init(void** state, host_ctx_t* ctx) {
    auto* h = static_cast<strm_brotli_t*>(host_calloc(1, sizeof(strm_brotli_t), ctx));
    if (!h) return STRM_NO_MEMORY;
    h->ctx = ctx;
    h->alloc_cap = ARC_DEFAULT_MEMORY_CAP + kRingBufferSlack;
    h->dec = BrotliDecoderCreateInstance(strm_brotli_alloc, strm_brotli_free, h);
    if (!h->dec) {
        host_free(h, ctx);
        return STRM_NO_MEMORY;
    }
    if (!BrotliDecoderSetParameter(h->dec, BROTLI_DECODER_PARAM_LARGE_WINDOW, 1)) {
        BrotliDecoderDestroyInstance(h->dec);
        host_free(h, ctx);
        return STRM_STREAM_ERROR;
    }
    *state = h;
    return STRM_OK;
}

void strm_brotli_end(void** state, host_ctx_t* ctx) {
    auto* h = static_cast<strm_brotli_t*>(*state);
    if (!h) return;
    if (h->dec) BrotliDecoderDestroyInstance(h->dec);
    host_free(h, ctx);
    *state = nullptr;
}

strm_status strm_brotli_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                            uint64_t* consumed, uint64_t* produced) {
    auto* h = static_cast<strm_brotli_t*>(state);
    size_t avail_in = in_len;
    size_t avail_out = out_cap;
    const uint8_t* next_in = in;
    uint8_t* next_out = out;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(h->dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    *consumed = in_len - avail_in;
    *produced = out_cap - avail_out;
    switch (r) {
        case BROTLI_DECODER_RESULT_ERROR:
            return is_allocation_error(BrotliDecoderGetErrorCode(h->dec)) ? STRM_NO_MEMORY : STRM_STREAM_ERROR;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return STRM_NEED_INPUT;
        default:
            return STRM_OK;
    }
}
