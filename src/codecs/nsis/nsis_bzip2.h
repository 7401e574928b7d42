// The bzip2 form of NSIS installers: ordinary bzip2 blocks (Huffman-coded
// MTF/RLE symbols of a Burrows-Wheeler block, then the byte-run stage) in a
// stream without the "BZh" header, the 48-bit block and end magics, the
// checksums and the randomised bit. Each block starts with the byte 0x31 and
// the stream ends with the byte 0x17; blocks are not byte-aligned and are at
// most 900,000 bytes. libbz2 cannot read this, hence a decoder of our own.
//
//   s = nsis_bzip2_create(ctx);
//   loop: st = nsis_bzip2_decode(s, in, n, &used, out, cap, &produced);
//         NeedsInput or NeedsOutput: give it; End: the end marker; BadData.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/pump_span.h"
#include "codecs/pump_status.h"
#include "host/host_ctx.h"

struct nsis_bzip2_state_t;

// Null without memory (about 11 MiB: the block with its forward and backward
// links, the block in output order, and the input it gathers).
[[nodiscard]] nsis_bzip2_state_t* nsis_bzip2_create(host_ctx_t* ctx);
void nsis_bzip2_free(nsis_bzip2_state_t* s, host_ctx_t* ctx);
void nsis_bzip2_reset(nsis_bzip2_state_t* s);

// Decodes the span's input into its room. Input is taken into the decoder as
// it comes (used may be all of it while a block is still incomplete), so any
// split of the input gives the same output. NeedsInput or NeedsOutput to go
// on; End once the end marker was read and every byte handed out, and again
// on every later call, which takes nothing; BadData for malformed data,
// sticky until the next reset.
[[nodiscard]] PumpStatus nsis_bzip2_decode(nsis_bzip2_state_t* s, PumpSpan* span);
