// The Brotli codec: the stream decompressor's answers over the Brotli pump.
#include "core/codecs/strm_codecs.h"
#include "util/host_mem.h"

namespace {

// The decoder asks for its ring buffer plus a few dozen bytes of write-ahead
// room; this much headroom lets a window of exactly the cap (2^28) through.
constexpr uint64_t kRingBufferSlack = 4096;

}  // namespace

strm_status strm_brotli_init(void** state, host_ctx_t* ctx) {
    auto* p = static_cast<BrotliPump*>(host_calloc(1, sizeof(BrotliPump), ctx));
    if (!p) return STRM_NO_MEMORY;
    const PumpStatus st = brotli_pump_create(p, ARC_DEFAULT_MEMORY_CAP + kRingBufferSlack, ctx);
    if (st != PumpStatus::Ok) {
        host_free(p, ctx);
        return strm_status_of(st, 0);
    }
    *state = p;
    return STRM_OK;
}

void strm_brotli_end(void** state, host_ctx_t* ctx) {
    auto* p = static_cast<BrotliPump*>(*state);
    if (!p) return;
    brotli_pump_free(p);
    host_free(p, ctx);
    *state = nullptr;
}

strm_status strm_brotli_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                            uint64_t* consumed, uint64_t* produced) {
    PumpSpan s{in, in_len, out, out_cap, 0, 0};
    const PumpStatus r = brotli_pump_run(static_cast<BrotliPump*>(state), &s);
    *consumed = s.used;
    *produced = s.made;
    // The pump answers Ok (more room wanted), End, Stalled (more input
    // wanted), BadData and NoMemory.
    return strm_status_of(r, out_cap - s.made);
}
