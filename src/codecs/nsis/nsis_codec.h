// The decoders of NSIS installers behind one step interface: the installer
// header and the items are compressed with one method per installer, and a
// solid installer's whole data block is one stream.
//
//   c = nsis_codec_create(ctx);
//   nsis_codec_reset(c, method, form, props);   // props: 5 LZMA bytes, or null
//   loop: st = nsis_codec_step(c, in, n, &used, out, room, &produced);
//         End: the stream ended; pump_failed(st): it cannot go on; else
//         more input or room.
//
// A decoder is made on the first reset that needs it and kept for later
// resets: the bzip2 form's nsis_bzip2_state_t, the deflate forms'
// nsis_inflate_state_t, and for LZMA the nsis_lzma_holder_t below, whose
// dictionary and probabilities are reused while their sizes stay the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/pump_span.h"
#include "codecs/pump_status.h"
#include "host/host_ctx.h"

enum : uint32_t {
    NSIS_METHOD_BZIP2 = 1,
    NSIS_METHOD_LZMA = 2,
    NSIS_METHOD_DEFLATE = 3,      // deflate of the older stubs, 2-byte stored header
    NSIS_METHOD_STORED = 4,       // the header is stored; no method for the items
    NSIS_METHOD_DEFLATE_STD = 5,  // deflate with the standard stored header
};

// How a deflate stream's stored blocks begin (NSIS_METHOD_DEFLATE only).
enum class NsisStoredForm : uint8_t {
    Short,    // LEN alone: a stub known to write that form
    Either,   // no stub matched: LEN NLEN when NLEN is the complement, else LEN
};

// The largest LZMA dictionary given to a stream; larger requests are decoded
// with this much history (the decoder is told the same size, so no distance
// reaches outside it).
inline constexpr uint32_t NSIS_LZMA_DICT_CAP = 0x20000000;

// The LZMA decoder of an installer: the SDK's decoder record with the
// probabilities and the dictionary, allocated through the host.
struct nsis_lzma_holder_t;

// Makes the holder into *out and starts it on the 5 property bytes. Ok;
// Misuse for a null argument; NoMemory; Unsupported for properties that do
// not decode. A failing start leaves the holder in *out (for nsis_lzma_free).
[[nodiscard]] PumpStatus nsis_lzma_create(nsis_lzma_holder_t** out, const uint8_t* props, host_ctx_t* ctx,
                                          uint64_t out_most = UINT64_MAX);
// Starts a new stream: the probabilities are kept while their count stays
// the same, the dictionary while its size does. The dictionary is 4 MiB for
// a size of 0 and at most NSIS_LZMA_DICT_CAP, and no larger than out_most,
// the most the stream will be asked for when that is known (no match of
// those bytes reaches further back). Statuses as create's; when the
// dictionary cannot be had its size becomes 0.
[[nodiscard]] PumpStatus nsis_lzma_reset(nsis_lzma_holder_t* l, const uint8_t* props, uint64_t out_most = UINT64_MAX);
// Frees the probabilities, the dictionary and the holder; harmless on null.
void nsis_lzma_free(nsis_lzma_holder_t* l);

struct nsis_codec_t;

[[nodiscard]] nsis_codec_t* nsis_codec_create(host_ctx_t* ctx);
void nsis_codec_free(nsis_codec_t* c);

// Starts a stream of the method (out_most: as nsis_lzma_reset's). Answers
// Ok; NoMemory; Unsupported for LZMA properties that do not decode or a
// method with no decoder.
[[nodiscard]] PumpStatus nsis_codec_reset(nsis_codec_t* c, uint32_t method, NsisStoredForm form,
                                          const uint8_t* lzma_props, uint64_t out_most = UINT64_MAX);

// One step over the span (sets used and made; the caller keeps avail and
// room within 32 bits), answering the method's decoder's status (Misuse
// without a stream started). A step that ends the stream may still have
// produced bytes.
[[nodiscard]] PumpStatus nsis_codec_step(nsis_codec_t* c, PumpSpan* s);
// The same step, whose bytes may be left where the decoder made them instead
// of copied to the span's out: *at points at them. LZMA leaves them in its
// dictionary, where they stay until the dictionary wraps round to them, and
// makes no more than the dictionary holds ahead of its position (fewer than
// room when it wraps; bytes after the wrap start at the dictionary's front).
// The other methods write to the span's out.
[[nodiscard]] PumpStatus nsis_codec_step_at(nsis_codec_t* c, PumpSpan* s, const uint8_t** at);
