// Runs one LHA-family decoder over a member: reads its packed bytes from the
// archive (never more than the packed size) in large pieces, hands them to
// the decoder, and writes what the decoder produces to the member's output,
// charging every piece. ARJ and ZOO members go through it too.
#pragma once

#include <cstdint>

#include "codecs/lzh/lz_frame.h"
#include "host/host_ctx.h"

using lz_step_fn = lz_status_t (*)(void* decoder, lz_input_t* in);

struct lz_pump_t {
    void* decoder;
    lz_step_fn step;
    lz_output_t* out;       // the decoder's window
    host_file_t* in;        // positioned at the packed data
    uint64_t packed;        // bytes that belong to the member
    host_file_t* dest;
    uint8_t text_mask;      // 0x7F: clear each written byte's top bit; 0 or 0xFF: as decoded
    host_ctx_t* ctx;        // its progress is charged
};

// 0 when the decoder ran to its end; a module code when the output or the
// memory failed (ARCERR_WRITE, ARCERR_SIZE_LIMIT, ARCERR_ABORTED,
// ARCERR_NO_MEMORY). *status receives the decoder's last status (LZ_DONE
// after a clean run); the bytes decoded before a failing status are written.
[[nodiscard]] int lz_pump_run(const lz_pump_t* p, lz_status_t* status);
