// libbz2 allocates through these, with the pump's record as the opaque
// value, so every bzip2 user (the BZ2 reader, ZIP method 12, 7-Zip's coder)
// charges the host for its tables, and a block the library lets go of stays
// in the record (Bzip2Pump::blocks) for the next stream to take back.
#pragma once

#include <bzlib.h>

#include "codecs/bzip2_pump.h"

// Sets the stream's allocator callbacks and opaque value.
void bz2_use_host_alloc(bz_stream* s, Bzip2Pump* pump);
// Gives the host back every block the record keeps that the library does
// not hold.
void bz2_release_blocks(Bzip2Pump* pump);
