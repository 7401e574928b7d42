// XAR's detection test: the header's "xar!", which the scanner and the
// reader both read here (xar_toc.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The header opens with its four signature bytes, "xar!".
inline constexpr uint32_t XAR_SIGNATURE_LEN = 4;
extern const uint8_t xar_signature[XAR_SIGNATURE_LEN];

// "xar!" at p: 1 or 0.
int xar_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: "xar!" at p.
ProbeAnswer xar_probe_at(const uint8_t* p, uint64_t rem);
