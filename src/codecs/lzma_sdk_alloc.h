// The LZMA SDK's allocator over the host, shared by the files of the SDK's
// adapter (lzma_sdk.cpp, lzma_sdk_ppmd.cpp) and by nothing else: it names the
// SDK's own types.
#pragma once

extern "C" {
#include "7zTypes.h"
}

#include "host/host_ctx.h"

// An ISzAlloc whose allocations go to the host: the SDK passes the allocator
// record back, so the context rides behind it.
struct SdkHostAlloc {
    ISzAlloc vt;
    host_ctx_t* ctx;
};
void sdk_host_alloc_init(SdkHostAlloc* a, host_ctx_t* ctx);
