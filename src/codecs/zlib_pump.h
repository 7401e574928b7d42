// The one place that drives zlib's inflater. A reader sets the buffers (input
// it has, room it offers), runs the pump and reads back what is left of
// both, as with zlib's own stream record, but with 64-bit counts, the host's
// allocator and answers in PumpStatus. Framing is chosen by the window bits:
// ZLIB_FRAMING_RAW, ZLIB_FRAMING_ZLIB, ZLIB_FRAMING_GZIP (or zlib's other
// window-bit values).
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"

inline constexpr int ZLIB_FRAMING_RAW = -15;   // bare deflate data
inline constexpr int ZLIB_FRAMING_ZLIB = 15;   // RFC 1950 header and Adler-32
inline constexpr int ZLIB_FRAMING_GZIP = 31;   // RFC 1952 member

struct ZlibPump {
    const uint8_t* next_in;
    uint64_t avail_in;
    uint8_t* next_out;
    uint64_t avail_out;
    uint64_t total_in;   // input taken since the last start or reset
    // The adapter's own: zlib's stream record, which only zlib_pump.cpp
    // looks inside (and checks that it fits).
    alignas(8) unsigned char z[112];
    bool live;
};

// Starts an inflater (the record is cleared first). NoMemory or Misuse on
// failure; the record then holds nothing to end.
[[nodiscard]] PumpStatus zlib_pump_create(ZlibPump* p, int window_bits, host_ctx_t* ctx);
// Starts the next stream with the same framing, or with window_bits.
[[nodiscard]] PumpStatus zlib_pump_reset(ZlibPump* p);
[[nodiscard]] PumpStatus zlib_pump_reset_bits(ZlibPump* p, int window_bits);
// Puts bits (fewer than 17) of value in front of the input.
[[nodiscard]] PumpStatus zlib_pump_prime(ZlibPump* p, int bits, int value);
// Decodes from next_in into next_out and advances both. finish: all the
// input is there (zlib may then decode without its window). Stalled when no
// progress was possible.
[[nodiscard]] PumpStatus zlib_pump_run(ZlibPump* p, bool finish = false);
// Releases the inflater; harmless on a record that holds none.
void zlib_pump_free(ZlibPump* p);
