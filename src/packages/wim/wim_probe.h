// WIM's detection tests: the header's tag and version. The scanner and the
// reader read them here (wim_open.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The header: the tag (8 bytes), its size (u32le), the version (u32le).
inline constexpr uint32_t WIM_VERSION_AT = 12;

// WIM's eight tag bytes ("MSWIM" and three zeros, or "WLPWM" and three
// zeros for a pipable one): 1 or 0.
int wim_signature_at(const uint8_t* p, uint64_t rem);
// A WIM header version the reader reads (u32le 0x10D00, or 0xE00 where solid
// resources may be): 1 or 0.
int wim_version_at(const uint8_t* p, uint64_t rem);
// The scanner's test: a header's tag and version at p.
ProbeAnswer wim_probe_at(const uint8_t* p, uint64_t rem);
