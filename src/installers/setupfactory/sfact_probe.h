// Setup Factory's detection test for the program pass: the marker that opens
// the overlay, which the reader steps over too (sfact_format.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// The overlay's marker: E0 E0 E1 E1 ... E7 E7.
inline constexpr uint64_t SFACT_MARKER_LEN = 16;

// The marker at `overlay`: 1 or 0.
int sfact_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx);
