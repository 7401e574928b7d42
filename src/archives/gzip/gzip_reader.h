// A gzip reader over a host file: decodes gzip members one after another
// with zlib's inflate and passes input that does not start as gzip through
// unchanged, the way zlib's own gzread layer behaves, but reading through the
// host and allocating through it. It never closes the file it was given.
#pragma once

#include <cstdint>

#include "codecs/zlib_pump.h"

#include "host/host_ctx.h"

struct gzr_state_t {
    uint32_t have;         // output bytes available at next
    const uint8_t* next;
    uint32_t mode;         // GZR_MODE_READ
    host_file_t* file;
    host_ctx_t* ctx;
    uint32_t size;         // input buffer size, 0 until the buffers exist
    uint8_t* in;           // size bytes
    uint8_t* out;          // 2 * size bytes
    int junk;              // -1 at open, 1 while a new member starts, 0 inside one
    int how;               // GZR_LOOK, GZR_COPY or GZR_GZIP
    uint32_t eof;          // the file has no more input
    uint64_t at;           // file offset of the next read
    int err;               // the last failure (gzr_error), ARCERR_OK for none
    uint64_t members;      // gzip members decoded to their end
    ZlibPump strm;
};

enum : uint32_t { GZR_MODE_READ = 7247 };
enum : int { GZR_LOOK = 0, GZR_COPY = 1, GZR_GZIP = 2 };

// A reader of f from its start; null for bad arguments or without memory. The buffers and
// the inflate stream are made at the first read.
gzr_state_t* gzr_open(host_file_t* f, host_ctx_t* ctx);
// Up to n decoded bytes into buf: the count, 0 at the end or on a failure
// with nothing read (gzr_error tells which). Bytes decoded before a failure
// are returned first; the failure then stays stored.
uint64_t gzr_read(gzr_state_t* st, void* buf, uint64_t n);
// The stored code: ARCERR_UNEXPECTED_EOF when the input ended inside a member
// (reading may go on if the file grows), ARCERR_NO_MEMORY, ARCERR_BAD_DATA,
// ARCERR_BAD_HANDLE for a call the reader refused (or an invalid reader);
// ARCERR_OK for none.
[[nodiscard]] int gzr_error(const gzr_state_t* st);
// Frees the reader: ARCERR_BAD_HANDLE for an invalid one,
// ARCERR_UNEXPECTED_EOF when the input ended inside a member, else ARCERR_OK.
int gzr_close(gzr_state_t* st);
