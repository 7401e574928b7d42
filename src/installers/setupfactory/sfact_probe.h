// Setup Factory's detection test for the program pass: the marker that opens
// the overlay, which the reader steps over too (sfact_format.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The overlay's marker: E0 E0 E1 E1 ... E7 E7.
inline constexpr uint64_t SFACT_MARKER_LEN = 16;
extern const uint8_t sfact_marker[SFACT_MARKER_LEN];

// The program pass's test: the marker at `overlay`.
FileProbeAnswer sfact_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx);
