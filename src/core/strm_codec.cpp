/*
 * Puts the decoders behind one create, process, reset and destroy cycle, picking the decoder by
 * the id stored in the codec record. Creation allocates the record and then starts its decoder,
 * whose state hangs off the record until a reset or destroy ends it. Each process call runs that
 * decoder once and turns its status and byte counts into a common answer. The first negative
 * status from a run stays in the record and outlives a reset, so only a new codec can decode
 * again.
 */
#include "core/strm_codec.h"

#include <cstring>

#include "core/codecs/strm_codecs.h"

namespace {

bool is_zlib_family(uint32_t id) {
    return id == STRM_CODEC_GZIP || id == STRM_CODEC_ZLIB || id == STRM_CODEC_DEFLATE;
}

// Relies on the ids running without gaps from 1 to 7, so 0 is refused. A new id also needs its
// branch in codec_init, codec_free_state and codec_run, where the last else takes any id left over
// as Brotli.
bool known_id(uint32_t id) { return id >= STRM_CODEC_COPY && id <= STRM_CODEC_BROTLI; }

strm_status codec_init(strm_codec_t* c, host_ctx_t* ctx) {
    switch (c->id) {
        case STRM_CODEC_COPY:
            return STRM_OK;
        case STRM_CODEC_GZIP:
        case STRM_CODEC_ZLIB:
        case STRM_CODEC_DEFLATE:
            return strm_zlib_init(c->id, &c->state, ctx);
        case STRM_CODEC_BASE64:
            return strm_base64_init(&c->state, ctx);
        case STRM_CODEC_LZMA:
            return strm_lzma_init(&c->state, ctx);
        case STRM_CODEC_BROTLI:
            return strm_brotli_init(&c->state, ctx);
        default:
            return STRM_BAD_ARG;
    }
}

void codec_free_state(strm_codec_t* c, host_ctx_t* ctx) {
    if (is_zlib_family(c->id)) strm_zlib_end(&c->state, ctx);
    else if (c->id == STRM_CODEC_BASE64) strm_base64_end(&c->state, ctx);
    else if (c->id == STRM_CODEC_LZMA) strm_lzma_end(&c->state, ctx);
    else if (c->id == STRM_CODEC_BROTLI) strm_brotli_end(&c->state, ctx);
    // codec_run reads a null state as a decoder that cannot run, so the pointer must not outlive
    // what it pointed to.
    c->state = nullptr;
}

strm_status copy_run(const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap, uint64_t* consumed,
                     uint64_t* produced) {
    // The shorter side decides: 10 bytes in with room for 4 copies 4 and reports 4 for both
    // counts, leaving 6 for the caller to offer again.
    uint64_t n = in_len < out_cap ? in_len : out_cap;
    if (n == 0) return STRM_NO_PROGRESS;
    std::memcpy(out, in, n);
    *consumed = *produced = n;
    return STRM_OK;
}

// One decoder call. A codec that has failed answers its first failure again
// without touching the buffers.
strm_status codec_run(strm_codec_t* c, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                      uint64_t* consumed, uint64_t* produced) {
    c->started = 1;
    if (c->sticky) return static_cast<strm_status>(c->sticky);

    // The libraries want real pointers even for empty buffers (zlib refuses a
    // null output, memcpy with a null pointer is undefined even for 0 bytes).
    static const uint8_t kNoInput = 0;
    uint8_t no_output = 0;
    if (!in) in = &kNoInput;
    if (!out) out = &no_output;

    strm_status st;
    if (c->id == STRM_CODEC_COPY) {
        st = copy_run(in, in_len, out, out_cap, consumed, produced);
    } else if (!known_id(c->id) || !c->state) {
        // Unknown id, or a decoder that a failed reset left without state.
        st = STRM_STREAM_ERROR;
    } else if (is_zlib_family(c->id)) {
        st = strm_zlib_run(c->state, in, in_len, out, out_cap, consumed, produced);
    } else if (c->id == STRM_CODEC_BASE64) {
        st = strm_base64_run(c->state, in, in_len, out, out_cap, consumed, produced);
    } else if (c->id == STRM_CODEC_LZMA) {
        st = strm_lzma_run(c->state, in, in_len, out, out_cap, consumed, produced);
    } else {
        st = strm_brotli_run(c->state, in, in_len, out, out_cap, consumed, produced);
    }
    // STRM_NO_PROGRESS, STRM_NEED_INPUT and STRM_BAD_ARG are positive, so they pass through
    // without being kept.
    if (st < 0) c->sticky = st;
    return st;
}

}  // namespace

strm_status strm_status_of(PumpStatus st, uint64_t room_left) {
    switch (st) {
        case PumpStatus::Ok:
        case PumpStatus::End:
        case PumpStatus::NeedsOutput: return STRM_OK;
        // With room left, a stall can only be waiting for input. With none, the answer is STRM_OK,
        // which strm_codec_process turns into STRM_NO_PROGRESS if nothing moved.
        case PumpStatus::Stalled: return room_left ? STRM_NEED_INPUT : STRM_OK;
        case PumpStatus::NeedsInput: return STRM_NEED_INPUT;
        case PumpStatus::NoMemory:
        case PumpStatus::MemoryLimit: return STRM_NO_MEMORY;
        case PumpStatus::BadData:
        case PumpStatus::BadTable:
        case PumpStatus::BadHeader:
        case PumpStatus::BadMagic:
        case PumpStatus::Truncated: return STRM_DATA_ERROR;
        case PumpStatus::Misuse:
        case PumpStatus::Unsupported:
        case PumpStatus::InputFailed:
        case PumpStatus::OutputFailed: return STRM_STREAM_ERROR;
    }
    return STRM_STREAM_ERROR;  // a value outside the enum: nothing answers it
}

strm_status strm_codec_create(uint32_t id, strm_codec_t** out, host_ctx_t* ctx) {
    if (!out || !ctx) return STRM_BAD_ARG;
    *out = nullptr;
    if (!known_id(id)) return STRM_BAD_ARG;
    auto* c = static_cast<strm_codec_t*>(host_calloc(1, sizeof(strm_codec_t), ctx));
    if (!c) return STRM_NO_MEMORY;
    c->id = id;
    strm_status st = codec_init(c, ctx);
    if (st != STRM_OK) {
        // Only the record is freed here, so an init that fails has to release its own allocations.
        host_free(c, ctx);
        return st;
    }
    *out = c;
    return STRM_OK;
}

strm_status strm_codec_process(strm_codec_t* c, const uint8_t* in, uint64_t in_len, uint8_t* out,
                               uint64_t out_cap, uint64_t* consumed, uint64_t* produced, uint32_t flags,
                               host_ctx_t* ctx) {
    if (!c || !consumed || !produced || !ctx) return STRM_BAD_ARG;
    if ((!in && in_len) || (!out && out_cap) || flags != 0) return STRM_BAD_ARG;
    *consumed = *produced = 0;
    strm_status st = codec_run(c, in, in_len, out, out_cap, consumed, produced);
    bool moved = *consumed || *produced;
    // Taking 5 bytes and producing none still counts as progress; the need for input shows on a
    // later call that moves nothing. Failures keep their status even when bytes moved.
    if (moved && st == STRM_NEED_INPUT) return STRM_OK;
    if (!moved && st == STRM_OK) return STRM_NO_PROGRESS;
    return st;
}

// Ends the old decoder before starting the new one, so a failed start leaves a codec without a
// decoder, which still has to be destroyed.
strm_status strm_codec_reset(strm_codec_t* c, host_ctx_t* ctx) {
    if (!c || !ctx) return STRM_BAD_ARG;
    codec_free_state(c, ctx);
    c->started = 0;
    return codec_init(c, ctx);
}

void strm_codec_destroy(strm_codec_t** c, host_ctx_t* ctx) {
    // An already cleared pointer is accepted, which lets strm_open call this after a failed
    // create.
    if (!c || !*c || !ctx) return;
    codec_free_state(*c, ctx);
    host_free(*c, ctx);
    *c = nullptr;
}
