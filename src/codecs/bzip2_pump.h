// The one place that drives libbz2's decompressor, as zlib_pump.h does for
// zlib: the reader sets the buffers, runs the pump and reads back what is
// left; the library allocates through the host and answers in PumpStatus.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"

struct Bzip2Pump {
    const uint8_t* next_in;
    uint64_t avail_in;
    uint8_t* next_out;
    uint64_t avail_out;
    // The adapter's own: libbz2's stream record, which only bzip2_pump.cpp
    // looks inside (and checks that it fits).
    alignas(8) unsigned char bz[80];
    bool live;
};

// Starts a decompressor (the record is cleared first); small: libbz2's
// slower mode in less memory. NoMemory or Misuse on failure.
[[nodiscard]] PumpStatus bzip2_pump_create(Bzip2Pump* p, int verbosity, int small, host_ctx_t* ctx);
// Decodes from next_in into next_out and advances both. End after the
// stream's last block (its checksum checked); BadMagic when the data does
// not start with the signature; Misuse for a call after the end.
[[nodiscard]] PumpStatus bzip2_pump_run(Bzip2Pump* p);
// Releases the decompressor; harmless on a record that holds none.
void bzip2_pump_free(Bzip2Pump* p);
