// The LZMA codec: the 13-byte header of .lzma files (5 property bytes, the
// unpacked size as u64 little-endian, all ones for unknown), then LZMA data
// decoded by the SDK into the caller's buffer through a dictionary of our own.
//
// The dictionary size comes from the input. It is allocated at the unpacked
// size when that is known and smaller (no match can reach further back than
// the output so far), and a dictionary that would still exceed
// ARC_DEFAULT_MEMORY_CAP fails the stream with STRM_NO_MEMORY before anything
// is allocated.
#include <cstring>

#include "core/codecs/strm_codecs.h"
#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr uint64_t kHeaderSize = 13;
constexpr uint64_t kSizeUnknown = ~0ull;
// The SDK's own smallest dictionary; below it a small known size gains nothing.
constexpr uint64_t kMinDictionary = 1u << 12;

strm_status fail(strm_lzma_state_t* s, strm_status st) {
    s->sticky = st;
    return st;
}

// Reads the completed header and allocates the decoder.
strm_status lzma_start(strm_lzma_state_t* s, host_ctx_t* ctx) {
    LzmaProps props;
    if (!lzma_props_parse(s->header, kLzmaPropsBytes, &props)) return STRM_DATA_ERROR;
    uint64_t size = rd_u64le(s->header + kLzmaPropsBytes);
    s->size_unknown = size == kSizeUnknown;
    s->remaining = s->size_unknown ? 0 : size;

    uint64_t dict = 0;
    if (!lzma_dict_size(props.dict, s->size_unknown ? UINT64_MAX : size, kMinDictionary, ARC_DEFAULT_MEMORY_CAP,
                        &dict))
        return STRM_NO_MEMORY;

    PumpStatus res = lzma_pump_props(&s->dec, s->header, kLzmaPropsBytes);
    if (res == PumpStatus::NoMemory) return STRM_NO_MEMORY;
    if (res != PumpStatus::Ok) return STRM_DATA_ERROR;
    s->window = static_cast<uint8_t*>(host_malloc(dict, ctx));
    if (!s->window) {
        lzma_pump_free(&s->dec);
        return STRM_NO_MEMORY;
    }
    // The decoder keeps the stream's own dictionary size; the window is cut
    // only where the output is known to be shorter.
    lzma_pump_set_window(&s->dec, s->window, dict, props.dict);
    lzma_pump_start(&s->dec);
    return STRM_OK;
}

}  // namespace

strm_status strm_lzma_init(void** state, host_ctx_t* ctx) {
    auto* s = static_cast<strm_lzma_state_t*>(host_calloc(1, sizeof(strm_lzma_state_t), ctx));
    if (!s) return STRM_NO_MEMORY;
    lzma_pump_create(&s->dec, ctx);
    s->ctx = ctx;
    *state = s;
    return STRM_OK;
}

void strm_lzma_end(void** state, host_ctx_t* ctx) {
    auto* s = static_cast<strm_lzma_state_t*>(*state);
    if (!s) return;
    lzma_pump_free(&s->dec);
    if (s->window) host_free(s->window, ctx);
    host_free(s, ctx);
    *state = nullptr;
}

strm_status strm_lzma_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                          uint64_t* consumed, uint64_t* produced) {
    auto* s = static_cast<strm_lzma_state_t*>(state);
    if (s->sticky) return static_cast<strm_status>(s->sticky);

    uint64_t used = 0;
    if (s->gathered < kHeaderSize) {
        if (in_len == 0) return STRM_NEED_INPUT;
        uint64_t take = kHeaderSize - s->gathered;
        if (take > in_len) take = in_len;
        std::memcpy(s->header + s->gathered, in, take);
        s->gathered += take;
        used = take;
        *consumed = used;
        if (s->gathered < kHeaderSize) return STRM_OK;
        strm_status st = lzma_start(s, s->ctx);
        if (st != STRM_OK) return fail(s, st);
    }

    PumpSpan span{in + used, in_len - used, out, out_cap, 0, 0};
    bool finish = false;
    if (!s->size_unknown && span.room >= s->remaining) {
        span.room = s->remaining;
        finish = true;
    }
    LzmaEnd status = LzmaEnd::Going;
    PumpStatus res = lzma_pump_to_buf(&s->dec, &span, finish, &status);
    const uint64_t in_size = span.used, out_size = span.made;
    *consumed = used + in_size;
    *produced = out_size;
    if (!s->size_unknown) s->remaining -= out_size;

    if (res != PumpStatus::Ok) return fail(s, STRM_STREAM_ERROR);
    if (status == LzmaEnd::NeedsInput) return STRM_NEED_INPUT;
    if (s->size_unknown) return STRM_OK;
    if (s->remaining == 0) {
        bool done = status == LzmaEnd::Mark || status == LzmaEnd::MaybeNoMark;
        return done ? STRM_OK : fail(s, STRM_DATA_ERROR);
    }
    // An end marker before the announced size: the data is short.
    return status == LzmaEnd::Mark ? fail(s, STRM_DATA_ERROR) : STRM_OK;
}
