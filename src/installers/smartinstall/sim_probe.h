// Smart Install Maker's detection test for the program pass: the footer
// that ends the file and the header it (or the image's overlay) points at,
// which the reader reads too (sim.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

struct pe_info_t;

// The footer: the header's offset, the data area's size, start and end
// (u64le each), two bytes, then its signature (u16le SIM_SIGNATURE).
inline constexpr uint64_t SIM_FOOTER_SIZE = 36;
inline constexpr uint32_t SIM_SIGNATURE = 0xF178;
// The header: "Smart" ... and the version "5.0" at SIM_VERSION_AT, its last
// digit '2' to '4'.
inline constexpr uint64_t SIM_HEADER_SIZE = 27;
inline constexpr uint32_t SIM_VERSION_AT = 23;

// The program pass's test: an installer behind the program's image.
FileProbeAnswer sim_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
