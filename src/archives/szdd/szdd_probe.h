// SZDD's detection test: the magic that opens the file, "SZDD" and four
// bytes more. The scanner and the resource walker test its first four; the
// reader wants all eight. All read them here (szdd.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The magic: "SZDD" (SZDD_SIGNATURE_LEN bytes), then 88 F0 27 33.
inline constexpr uint32_t SZDD_MAGIC_LEN = 8;
inline constexpr uint32_t SZDD_SIGNATURE_LEN = 4;
extern const uint8_t szdd_magic[SZDD_MAGIC_LEN];

// "SZDD" at p: 1 or 0.
int szdd_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: "SZDD" at p.
ProbeAnswer szdd_probe_at(const uint8_t* p, uint64_t rem);
