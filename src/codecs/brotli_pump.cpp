/*
 * Runs the brotli library's streaming decoder behind the pump interface, with its memory drawn
 * from the host. The record itself is the opaque pointer of both memory callbacks, which is how
 * they reach the host context and the cap. Create comes first, then run once per span until it
 * reports End or a failure, then free.
 */
#include "codecs/brotli_pump.h"

#include <brotli/decode.h>

#include "util/host_mem.h"

namespace {

void* brotli_host_alloc(void* opaque, size_t size) {
    auto* p = static_cast<BrotliPump*>(opaque);
    // Null tells the library the allocation failed, so a request above the cap ends the same way
    // as a host without memory.
    if (!p || size > p->alloc_cap) return nullptr;
    return host_malloc(size, p->ctx);
}

void brotli_host_free(void* opaque, void* address) {
    auto* p = static_cast<BrotliPump*>(opaque);
    if (!p || !address) return;
    host_free(address, p->ctx);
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

BrotliDecoderState* decoder(BrotliPump* p) { return static_cast<BrotliDecoderState*>(p->dec); }

}  // namespace

PumpStatus brotli_pump_create(BrotliPump* p, uint64_t alloc_cap, host_ctx_t* ctx) {
    *p = BrotliPump{ctx, alloc_cap, nullptr};
    // The record must be filled in before this call, since the library allocates its state through
    // the callback at once.
    BrotliDecoderState* d = BrotliDecoderCreateInstance(brotli_host_alloc, brotli_host_free, p);
    if (!d) return PumpStatus::NoMemory;
    if (!BrotliDecoderSetParameter(d, BROTLI_DECODER_PARAM_LARGE_WINDOW, 1)) {
        BrotliDecoderDestroyInstance(d);
        return PumpStatus::Misuse;
    }
    p->dec = d;
    return PumpStatus::Ok;
}

PumpStatus brotli_pump_run(BrotliPump* p, PumpSpan* s) {
    // The library advances these copies; the span's own pointers stay put. With 100 bytes
    // available and 30 left over, used becomes 70.
    size_t avail_in = s->avail;
    size_t avail_out = s->room;
    const uint8_t* next_in = s->in;
    uint8_t* next_out = s->out;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder(p), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    s->used = s->avail - avail_in;
    s->made = s->room - avail_out;
    switch (r) {
        case BROTLI_DECODER_RESULT_ERROR:
            // The library has one error result for damaged data and failed allocations alike; only
            // the error code separates them.
            return is_allocation_error(BrotliDecoderGetErrorCode(decoder(p))) ? PumpStatus::NoMemory
                                                                                : PumpStatus::BadData;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return PumpStatus::Stalled;
        case BROTLI_DECODER_RESULT_SUCCESS: return PumpStatus::End;
        // What remains is the request for more output: output may still be held back even when all
        // input was taken.
        default: return PumpStatus::Ok;
    }
}

void brotli_pump_free(BrotliPump* p) {
    if (p->dec) BrotliDecoderDestroyInstance(decoder(p));
    // Cleared so that a second free does nothing.
    p->dec = nullptr;
}
