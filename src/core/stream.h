// The stream decompressor over caller buffers. Its methods and its error
// codes (STRM_METHOD_, STRMERR_) cross to the host: abi.h holds them.
#pragma once

#include <cstdint>

#include "core/strm_codec.h"
#include "host/host_ctx.h"

struct arc_instance_t;

// Opens a stream for a method of 1..7; the stream keeps its own copy of ctx.
// Null with *err (when err is given) STRMERR_BAD_ARG for a null argument or an
// unknown method, STRMERR_NO_MEMORY when an allocation fails.
strm_t* strm_open(host_ctx_t* ctx, arc_instance_t* inst, uint32_t method, int* err);
void strm_close(strm_t* s);
// Makes the stream ready for a new input: 0, or -1 with *err. A stream that
// has failed keeps failing.
int strm_reset(strm_t* s, int* err);
// Decodes from bufs->in into bufs->out; *consumed and *produced tell how much
// of each was used, and the caller advances its buffers itself. Answers 0 after
// progress, 1 when nothing could be done (the end of the stream, or an empty
// buffer), 2 when more input is needed, -1 with *err on failure; the failure
// is sticky.
int strm_process(strm_t* s, strm_bufs_t* bufs, uint64_t* consumed, uint64_t* produced, int* err);

// The stream error code of a codec status.
int strm_map_error(strm_status status);
