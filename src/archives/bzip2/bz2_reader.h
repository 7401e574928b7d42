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
    PumpStatus last_error;
    uint8_t initialised;
    uint8_t eof;        // a read of the file gave nothing
    host_ctx_t* ctx;
};

// Statuses are the pump's (pump_status.h); a call the reader refuses (a bad
// argument, a call out of order) answers Misuse.
//
// A reader of the file from offset at on, with unused (count bytes, at most
// BZ2F_BUF) read before it from an earlier stream put first. Null with *err
// set (Misuse, NoMemory) on failure.
bz2f_reader_t* bz2f_read_open(PumpStatus* err, host_file_t* f, uint64_t at, int verbosity, int small,
                              const void* unused, int count, host_ctx_t* ctx);
// Decodes up to n bytes into buf and answers how many it made; *err is Ok
// while the stream goes on, End at its end, Stalled when the file ends inside
// it, or the pump's failure (BadData, BadMagic, NoMemory, Misuse). Bytes made
// before an error or the end are counted, so nothing decoded is lost.
int bz2f_read(PumpStatus* err, bz2f_reader_t* r, void* buf, int n);
// After End: the input read past the stream's end.
void bz2f_read_get_unused(PumpStatus* err, bz2f_reader_t* r, const void** unused, int* count);
void bz2f_read_close(PumpStatus* err, bz2f_reader_t* r, host_ctx_t* ctx);
