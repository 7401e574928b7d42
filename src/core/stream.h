// The stream decompressor over caller buffers.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct arc_instance_t;

enum : uint32_t {
    STRM_METHOD_BROTLI = 1,
    STRM_METHOD_ZLIB = 2,
    STRM_METHOD_DEFLATE = 3,
    STRM_METHOD_GZIP = 4,
    STRM_METHOD_BASE64 = 5,
    STRM_METHOD_COPY = 6,
    STRM_METHOD_LZMA = 7,
};

enum : int {
    STRMERR_NO_MEMORY = 10,
    STRMERR_BAD_DATA = 11,
    STRMERR_BAD_ARG = 12,
    STRMERR_FAILED = 14,
};

strm_t* strm_open(host_ctx_t* ctx, arc_instance_t* inst, uint32_t method, int* err);
void strm_close(strm_t* s);
int strm_reset(strm_t* s, int* err);
int strm_process(strm_t* s, strm_bufs_t* bufs, uint64_t* consumed, uint64_t* produced, int* err);
