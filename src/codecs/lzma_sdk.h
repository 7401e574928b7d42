// The one place that knows the LZMA SDK's current names: the rest of the
// module calls these, so an SDK release that renames an entry point is
// absorbed here. The SDK's own headers are included as C.
#pragma once

#include <cstdint>

extern "C" {
#include "7zTypes.h"
#include "Bra.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"
#include "Ppmd7.h"
#include "Ppmd8.h"
}

#include "host/host_ctx.h"

// x86 BCJ decoding in place; state starts at 0 and carries across calls.
// Answers the number of bytes processed (a tail of up to 4 bytes may wait).
uint64_t sdk_x86_decode(uint8_t* data, uint64_t size, uint32_t ip, uint32_t* state);
// PPMd variant I: starts the range decoder; false on a bad first byte.
bool sdk_ppmd8_range_dec_init(CPpmd8* p);
// PPMd variant H with the 7z range coder.
bool sdk_ppmd7z_range_dec_init(CPpmd7* p);
int sdk_ppmd7z_decode_symbol(CPpmd7* p);

// The dictionary an LZMA decoder is given: what the stream asks for, but no
// more than the unpacked size when that is known (UINT64_MAX: unknown; no
// match reaches further back than the output so far), and at least floor
// bytes. False when that is still above cap: the caller answers its own
// memory-limit error before anything is allocated.
[[nodiscard]] bool lzma_dict_size(uint64_t asked, uint64_t known_size, uint64_t floor, uint64_t cap, uint64_t* out);

// An ISzAlloc whose allocations go to the host: the SDK passes the allocator
// record back, so the context rides behind it.
struct SdkHostAlloc {
    ISzAlloc vt;
    host_ctx_t* ctx;
};
void sdk_host_alloc_init(SdkHostAlloc* a, host_ctx_t* ctx);
