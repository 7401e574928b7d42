// The LZMA2 stage of an XZ block: the LZMA SDK's decoder over a dictionary
// this module sizes. The dictionary starts small and doubles until it reaches
// the smallest of the size the properties ask for, the block's announced
// uncompressed size and 256 MiB, so memory follows what the data needs; from
// a quarter of that size on it is made whole at once, so a growth never holds
// much more than one dictionary.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "codecs/lzma_sdk.h"

struct xz_lzma2_t {
    LzmaPump dec;
    bool live;         // dec is set up and holds the SDK's probabilities
    uint8_t* dic;      // host memory, dic_alloc bytes
    uint64_t dic_alloc;
    uint64_t target;   // the size the dictionary may grow to in this block
    bool wrapped;      // the dictionary has wrapped: it may no longer grow
    bool capped;       // the properties asked for more than the cap allows
    bool finished;     // the end-of-data marker was decoded
};

// Starts a block. props hold the dictionary size byte; known_size is the
// block's announced uncompressed size, or UINT64_MAX; input_left the most
// compressed input the block can have. LZMA2 output is hardly ever smaller
// than its input, so a block with that much input left gets the whole
// dictionary at once instead of growing it. Answers Ok, BadData for bad
// properties, or NoMemory.
[[nodiscard]] PumpStatus xz_lzma2_create(xz_lzma2_t* z, uint32_t props_size, const uint8_t* props,
                                       uint64_t known_size, uint64_t input_left, host_ctx_t* ctx);
// One step over the span (its room not 0; sets used and made). Ok, or
// Unsupported, BadData, NoMemory, MemoryLimit (the stream needs more history
// than the cap).
[[nodiscard]] PumpStatus xz_lzma2_run(xz_lzma2_t* z, PumpSpan* s, host_ctx_t* ctx);
void xz_lzma2_free(xz_lzma2_t* z, host_ctx_t* ctx);
