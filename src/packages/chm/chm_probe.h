// CHM's detection tests: the "ITSF" opening the file, and the headers it
// leads to. The scanner and the reader read them here (chm_open.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The ITSF header opens with its four signature bytes.
inline constexpr uint32_t CHM_SIGNATURE_LEN = 4;
extern const uint8_t chm_signature[CHM_SIGNATURE_LEN];  // "ITSF"

// "ITSF" at p: 1 or 0.
int chm_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: "ITSF" at p.
ProbeAnswer chm_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's check behind it: a CHM file at `offset`, its ITSF header,
// section 0 and directory header read as the reader reads them.
FileProbeAnswer chm_detect(host_file_t* f, uint64_t offset, host_ctx_t* ctx);
