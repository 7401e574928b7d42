// The chunk decoder: one record with a 32 KiB input buffer and a 64 KiB
// output buffer, set up for one chunk at a time and driven step by step by
// its caller (the partition stream's cache, the whole-partition extractor).
// Behind it the codec of the chunk's type: copy, zero fill, ADC, zlib, bzip2
// or XZ. LZFSE is refused.
//
// Driving: create; init for a chunk; then while not done: when the input is
// empty and stored bytes of the chunk remain, fill the input (for zero-filled
// and ignored chunks nothing is read: their byte count stands for the input);
// run with final = nothing remains; take out[0 .. out_capacity - out_left).
// End after every chunk; free once.
#pragma once

#include <cstdint>

#include "codecs/adc/adc.h"
#include "core/pump_drive.h"
#include "packages/dmg/dmg.h"

struct xz_stream_t;

struct dmg_decoder_t {
    uint32_t type;  // DMG_CHUNK_ of the chunk in hand
    uint8_t done;
    uint8_t live;   // a codec is set up and must be ended
    // The codec of the current type; only the one of `type` is in use.
    adc_stream_t adc;
    PumpDrive pump;  // zlib or bzip2
    xz_stream_t* xz;
    uint8_t* in;
    uint64_t in_capacity;
    uint64_t in_at;     // the next unread input byte
    uint64_t in_avail;  // unread input bytes
    uint8_t* out;       // filled from its start at every step
    uint64_t out_capacity;
    uint64_t out_left;  // room left after the last step
    uint64_t out_size;  // what the chunk decodes to (sectors x 512)
    uint64_t in_size;   // the chunk's stored length
};

inline constexpr uint64_t DMG_DECODER_IN = 32768;
inline constexpr uint64_t DMG_DECODER_OUT = 65536;

// The record and both buffers; null when an allocation fails.
dmg_decoder_t* dmg_decoder_create(host_ctx_t* ctx);
void dmg_decoder_free(dmg_decoder_t* d, host_ctx_t* ctx);
// Prepares d for one chunk of `type` decoding to out_size bytes from in_size
// stored bytes. 0; ARCERR_NO_MEMORY when the codec cannot start;
// ARCERR_UNSUPPORTED_METHOD for LZFSE and unknown types; ARCERR_BAD_DATA for
// an XZ chunk longer than a file position reaches (INT64_MAX);
// ARCERR_BAD_HANDLE without a decoder.
[[nodiscard]] int dmg_decoder_init(dmg_decoder_t* d, uint32_t type, uint64_t out_size, uint64_t in_size,
                                   host_ctx_t* ctx);
// One step from the unread input into out. 0 (progress; done is set when the
// chunk is complete), ARCERR_NO_MEMORY, ARCERR_UNSUPPORTED_METHOD,
// ARCERR_BAD_DATA or ARCERR_BAD_HANDLE. final: no more input will come (XZ
// needs to know).
[[nodiscard]] int dmg_decoder_run(dmg_decoder_t* d, bool final, host_ctx_t* ctx);
// Releases the codec of the chunk in hand; harmless when there is none.
void dmg_decoder_end(dmg_decoder_t* d, host_ctx_t* ctx);

// Takes one step's output; a nonzero answer stops the drive with it.
using dmg_take_fn = int (*)(void* user, const uint8_t* p, uint64_t n);
// Drives an initialised decoder over its chunk as above, reading the stored
// bytes from file offset start in 32 KiB pieces. 0 once done; ARCERR_READ for
// a short read; the decoder's or take's code; ARCERR_BAD_DATA when the codec
// stops moving before its end.
[[nodiscard]] int dmg_decoder_pump(dmg_decoder_t* d, uint64_t start, host_file_t* f, dmg_take_fn take, void* user,
                                   host_ctx_t* ctx);
