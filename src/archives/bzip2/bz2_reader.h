// A bzip2 reader over a host file, in the manner of libbz2's high-level read
// interface but reading through the host and allocating through it: it
// decodes one bzip2 stream after another with one decompressor, reset
// between them, and the input it read past a stream's end starts the next.
#pragma once

#include <cstdint>

#include "codecs/bzip2_pump.h"
#include "host/host_ctx.h"

// Input is read in pieces of this size (larger pieces than libbz2's own
// reader takes: fewer host calls).
constexpr uint64_t BZ2F_BUF = 65536;

struct bz2f_reader_t {
    host_file_t* file;
    uint64_t pos;       // file offset of the next read
    uint8_t buf[BZ2F_BUF];
    Bzip2Pump strm;     // its input: what buf holds from next_in on
    PumpStatus last_error;
    uint8_t live;       // strm holds a decompressor
    uint8_t eof;        // a read of the file gave nothing
    host_ctx_t* ctx;
};

// Statuses are the pump's (pump_status.h); a call the reader refuses (a bad
// argument, a call out of order) answers Misuse.
//
// A reader of the file from offset at on. Null with *err set (Misuse,
// NoMemory) on failure.
[[nodiscard]] bz2f_reader_t* bz2f_read_open(PumpStatus* err, host_file_t* f, uint64_t at, host_ctx_t* ctx);
// Decodes up to n bytes into buf and answers how many it made; *err is Ok
// while the stream goes on, End at its end, Truncated when the file ends
// inside it, or the pump's failure (BadData, BadMagic, NoMemory, Misuse). Bytes made
// before an error or the end are counted, so nothing decoded is lost.
[[nodiscard]] uint64_t bz2f_read(PumpStatus* err, bz2f_reader_t* r, void* buf, uint64_t n);
// After End: whether nothing follows the stream, in the input read past it
// or in the file.
[[nodiscard]] bool bz2f_read_at_end(bz2f_reader_t* r);
// After End: starts the stream behind it (the decompressor reset). Ok, or
// Misuse before the end, or the reset's failure.
[[nodiscard]] PumpStatus bz2f_read_next(bz2f_reader_t* r);
void bz2f_read_close(bz2f_reader_t* r, host_ctx_t* ctx);
