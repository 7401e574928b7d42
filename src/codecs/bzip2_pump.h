// The one place that drives libbz2's decompressor, as zlib_pump.h does for
// zlib: the reader sets the buffers, runs the pump and reads back what is
// left; the library allocates through the host and answers in PumpStatus.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"

// A block libbz2 took from the host: its state, or a table of the block it
// decodes (taken: the library holds it now).
struct Bzip2Block {
    void* p;
    uint64_t size;
    bool taken;
};

struct Bzip2Pump {
    const uint8_t* next_in;
    uint64_t avail_in;
    uint8_t* next_out;
    uint64_t avail_out;
    // The adapter's own: libbz2's stream record, which only bzip2_pump.cpp
    // looks inside (and checks that it fits), and what the library took from
    // the host. A block the library lets go of is kept for the next stream a
    // reset starts, and only bzip2_pump_free gives it back: a stream of a few
    // bytes otherwise cost a fresh, zeroed table of up to 3.6 MB (of 400 KB
    // for blocks of 100 KB, about 50 us, far more than its decoding).
    alignas(8) unsigned char bz[80];
    bool live;
    int verbosity, small;
    Bzip2Block blocks[4];  // libbz2 holds three at most at once
    host_ctx_t* ctx;
};

// Starts a decompressor (the record is cleared first); small: libbz2's
// slower mode in less memory. NoMemory or Misuse on failure.
[[nodiscard]] PumpStatus bzip2_pump_create(Bzip2Pump* p, int verbosity, int small, host_ctx_t* ctx);
// Decodes from next_in into next_out and advances both. End after the
// stream's last block (its checksum checked); BadMagic when the data does
// not start with the signature; Misuse for a call after the end.
[[nodiscard]] PumpStatus bzip2_pump_run(Bzip2Pump* p);
// Starts the next stream on a decompressor that has one (after End, or to
// drop the stream under way), with the blocks the last stream was given;
// the input and output fields are left as they are. On failure (NoMemory)
// the record holds nothing more, as after a failed create.
[[nodiscard]] PumpStatus bzip2_pump_reset(Bzip2Pump* p);
// Releases the decompressor and what it was given; harmless on a record that
// holds none.
void bzip2_pump_free(Bzip2Pump* p);
