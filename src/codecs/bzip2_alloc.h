// libbz2 allocates through these, with the host context as the opaque value,
// so every bzip2 user (the BZ2 reader, ZIP method 12, 7-Zip's coder) charges
// the host for its tables.
#pragma once

#include <bzlib.h>

#include "host/host_ctx.h"

// Sets the stream's allocator callbacks and opaque value.
void bz2_use_host_alloc(bz_stream* s, host_ctx_t* ctx);
