// The codec layer under the stream decompressor: zlib (three wrappings),
// Brotli, LZMA with its 13-byte header, base64 and a plain copy behind one
// process call with common statuses. Besides the stream API, readers that
// decode one of these encodings from buffers of their own use it directly.
//
// Every function takes the host context of the object that owns the codec; the
// decoders keep that pointer for their allocations, so it must stay valid (and
// at the same address) for the codec's life.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

enum strm_codec_id : uint32_t {
    STRM_CODEC_COPY = 1,
    STRM_CODEC_GZIP = 2,     // zlib, gzip wrapper (window bits 31)
    STRM_CODEC_ZLIB = 3,     // zlib wrapper (window bits 15)
    STRM_CODEC_DEFLATE = 4,  // raw deflate (window bits -15)
    STRM_CODEC_BASE64 = 5,
    STRM_CODEC_LZMA = 6,     // 5 property bytes, u64 unpacked size, data
    STRM_CODEC_BROTLI = 7,
};

enum [[nodiscard]] strm_status : int {
    STRM_OK = 0,           // progress made
    STRM_NO_PROGRESS = 1,  // nothing consumed and nothing produced (also after the end)
    STRM_NEED_INPUT = 2,
    STRM_BAD_ARG = 3,
    STRM_NO_MEMORY = -1,   // an allocation failed or would pass the memory cap
    STRM_DATA_ERROR = -2,
    STRM_STREAM_ERROR = -3,
};

struct strm_codec_t {
    uint32_t started;  // set by the first process call
    int32_t sticky;    // the first negative status, returned from then on
    uint32_t id;
    void* state;       // the decoder's own record (none for copy)
};

// Allocates a codec and starts its decoder; *out receives it or null.
// STRM_BAD_ARG for an unknown id, STRM_NO_MEMORY when an allocation fails.
strm_status strm_codec_create(uint32_t id, strm_codec_t** out, host_ctx_t* ctx);

// Decodes from in[0..in_len) into out[0..out_cap). *consumed and *produced
// tell how much of each was used. STRM_OK after progress, STRM_NO_PROGRESS
// when nothing moved, STRM_NEED_INPUT when the decoder wants more input and
// nothing moved, a negative status on failure (sticky). flags must be 0.
strm_status strm_codec_process(strm_codec_t* c, const uint8_t* in, uint64_t in_len, uint8_t* out,
                               uint64_t out_cap, uint64_t* consumed, uint64_t* produced, uint32_t flags,
                               host_ctx_t* ctx);

// Starts the decoder afresh for a new input; a sticky failure stays.
strm_status strm_codec_reset(strm_codec_t* c, host_ctx_t* ctx);

// Frees the codec and clears *c.
void strm_codec_destroy(strm_codec_t** c, host_ctx_t* ctx);
