// Runs one LHA-family decoder over a member: reads its packed bytes from the
// archive (never more than the packed size) in large pieces through
// arc_read_at, hands them to the decoder, and writes what the decoder
// produces to the member's output, charging every piece. ARJ and ZOO members
// go through it too. It reads and writes, so it stands in the frame beside
// the way in and out; the decoders it runs (codecs/lzh) only take bytes and
// give bytes.
#pragma once

#include <cstdint>

#include "codecs/lzh/lz_frame.h"
#include "host/host_ctx.h"

using lz_step_fn = PumpStatus (*)(void* decoder, lz_input_t* in);
// Takes n decoded bytes; 0, or the nonzero module code that ends the run.
using lz_sink_fn = int (*)(void* arg, const uint8_t* data, uint64_t n);

struct lz_pump_t {
    void* decoder;
    lz_step_fn step;
    lz_output_t* out;       // the decoder's window
    host_file_t* in;
    uint64_t at;            // file offset of the packed data
    uint64_t packed;        // bytes that belong to the member
    host_file_t* dest;      // written with arc_write_charged when there is no sink
    lz_sink_fn sink;        // or null
    void* sink_arg;
    host_ctx_t* ctx;        // its progress is charged
};

// 0 when the decoder ran to its end (or stopped with a status of its own);
// otherwise the nonzero code the writing gave: the sink's, or without a sink
// arc_write_charged's module code (ARCERR_WRITE, ARCERR_SIZE_LIMIT,
// ARCERR_ABORTED). *status receives the decoder's last status (End after a
// clean run, NoMemory when the pump's own buffer could not be had); the bytes
// decoded before a failing status are written.
[[nodiscard]] int lz_pump_run(const lz_pump_t* p, PumpStatus* status);

// The decoder's last status as the module's code for the ARJ and ZOO
// members, through arc_pump_error: Truncated (the packed bytes ended before
// the stream did) answers `cut_short`, which the format chooses, and a
// damaged stream or code table ARCERR_BAD_TABLE. The frame's decoders end a
// run with End, BadData, BadTable or Truncated, and the pump with NoMemory.
[[nodiscard]] int lz_pump_code(PumpStatus st, int cut_short);
