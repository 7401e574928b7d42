// The decoders behind the codec layer (core/strm_codec.h). Each keeps its own
// record in the codec's state slot: init makes it, end releases it (and
// clears the slot), run decodes one call's worth. run is handed non-null
// buffers and fills *consumed and *produced.
#pragma once

#include "core/strm_codec.h"
#include "codecs/brotli_pump.h"
#include "codecs/lzma_sdk.h"
#include "codecs/pump_status.h"

// A decoder's answer in the layer's words, one map for the codecs over the
// module's decoders (zlib, Brotli, base64), so that the same stream answers
// alike through each: Ok, End and NeedsOutput (the output is full: the next
// call goes on) are progress, and so is Stalled once the room is full;
// NeedsInput, and Stalled with room left, want input; NoMemory and
// MemoryLimit are a want of memory (STRM_NO_MEMORY); a damage status or a
// cut stream is damaged data (STRM_DATA_ERROR); a refused call (zlib's want
// of a preset dictionary among them), an unsupported setting and a failed
// read or write fail the stream (STRM_STREAM_ERROR). room_left: the output
// bytes the call left unused.
strm_status strm_status_of(PumpStatus st, uint64_t room_left);

// zlib: gzip, zlib and raw deflate wrappings.
strm_status strm_zlib_init(uint32_t id, void** state, host_ctx_t* ctx);
void strm_zlib_end(void** state, host_ctx_t* ctx);
strm_status strm_zlib_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                          uint64_t* consumed, uint64_t* produced);

// Base64 over b64_stream_t.
strm_status strm_base64_init(void** state, host_ctx_t* ctx);
void strm_base64_end(void** state, host_ctx_t* ctx);
strm_status strm_base64_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                            uint64_t* consumed, uint64_t* produced);

// Brotli over the Brotli pump (its record in the state slot), large
// windows allowed; a single allocation above the memory cap is refused and
// ends the stream with STRM_NO_MEMORY.
strm_status strm_brotli_init(void** state, host_ctx_t* ctx);
void strm_brotli_end(void** state, host_ctx_t* ctx);
strm_status strm_brotli_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                            uint64_t* consumed, uint64_t* produced);

// LZMA with the 13-byte header: 5 property bytes, then the unpacked size as
// u64 little-endian (all ones: unknown, an end marker closes the data).
struct strm_lzma_state_t {
    uint8_t header[13];
    uint64_t gathered;    // header bytes seen so far
    LzmaPump dec;         // probabilities through the host, window of our own
    uint8_t* window;
    host_ctx_t* ctx;
    uint32_t size_unknown;
    int32_t sticky;
    uint64_t remaining;   // bytes still to produce when the size is known
};
strm_status strm_lzma_init(void** state, host_ctx_t* ctx);
void strm_lzma_end(void** state, host_ctx_t* ctx);
strm_status strm_lzma_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                          uint64_t* consumed, uint64_t* produced);
