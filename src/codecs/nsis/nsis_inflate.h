// The deflate decoder of NSIS installers: the shared inflater in one of the
// installer's deflate variants (a stream that starts on 32 KiB of zero
// history, HLIT and HDIST of 30 or 31 refused, and the stored-block header
// of the installer's family), driven through stream fields as the library
// pumps are. The caller points next_in/avail_in at input and
// next_out/avail_out at room; each call takes what it can, hands out what it
// decoded and advances the four fields.
//
//   nsis_inflate_create(&s, ctx); nsis_inflate_reset(s, InflateVariant::NsisLen16);
//   loop: set the fields; st = nsis_inflate(s);
//   nsis_inflate_free(&s, ctx);
#pragma once

#include <cstdint>

#include "codecs/inflate/inflate.h"
#include "host/host_ctx.h"

struct nsis_inflate_state_t {
    const uint8_t* next_in;
    uint32_t avail_in;
    uint8_t* next_out;
    uint32_t avail_out;
    // The decoder's own.
    inflate_t* dec;
    bool failed;
};

// Ok; Misuse for a null argument; NoMemory.
[[nodiscard]] PumpStatus nsis_inflate_create(nsis_inflate_state_t** out, host_ctx_t* ctx);
// Starts a stream of the variant (one of the Nsis variants); Ok, or Misuse
// for a null state. The fields are cleared.
PumpStatus nsis_inflate_reset(nsis_inflate_state_t* s, InflateVariant variant);
// Frees the state and clears the holder; nothing for null arguments.
void nsis_inflate_free(nsis_inflate_state_t** holder, host_ctx_t* ctx);
// One step over the fields: NeedsInput or NeedsOutput; End once the last
// block is out (every later call answers End again); BadData for a data error
// found in this call (bytes before it are handed out), Unsupported for a
// block of type 3; Misuse for every call after either, or a null state.
[[nodiscard]] PumpStatus nsis_inflate(nsis_inflate_state_t* s);
