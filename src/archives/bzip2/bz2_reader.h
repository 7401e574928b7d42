// A bzip2 reader over a host file, in the manner of libbz2's high-level read
// interface but reading through the host and allocating through it: one
// reader decodes one bzip2 stream; the input it read past the stream's end
// is handed to the reader of the next stream.
#pragma once

#include <cstdint>

#include "codecs/bzip2_pump.h"
#include "host/host_ctx.h"

// Input is read in pieces of this size (larger pieces than libbz2's own
// reader takes: fewer host calls).
enum : int { BZ2F_BUF = 65536 };

struct bz2f_reader_t {
    host_file_t* file;
    uint64_t pos;       // file offset of the next read
    uint8_t buf[BZ2F_BUF];
    int32_t count;      // bytes in buf
    uint8_t writing;    // always 0: nothing writes
    Bzip2Pump strm;
    int32_t last_error; // a BZ_ code
    uint8_t initialised;
    uint8_t eof;        // a read of the file gave nothing
    host_ctx_t* ctx;
};

// A reader of the file from offset at on, with unused (count bytes, at most
// BZ2F_BUF) read before it from an earlier stream put first. Null with *err
// set (BZ_PARAM_ERROR, BZ_MEM_ERROR) on failure.
bz2f_reader_t* bz2f_read_open(int* err, host_file_t* f, uint64_t at, int verbosity, int small, const void* unused,
                              int count, host_ctx_t* ctx);
// Decodes up to n bytes into buf and answers how many it made; *err is BZ_OK
// while the stream goes on, BZ_STREAM_END at its end, BZ_UNEXPECTED_EOF when
// the file ends inside it, or libbz2's error. Bytes made before an error or
// the end are counted, so nothing decoded is lost.
int bz2f_read(int* err, bz2f_reader_t* r, void* buf, int n);
// After BZ_STREAM_END: the input read past the stream's end.
void bz2f_read_get_unused(int* err, bz2f_reader_t* r, const void** unused, int* count);
void bz2f_read_close(int* err, bz2f_reader_t* r, host_ctx_t* ctx);
