// TNEF's detection test: the four bytes opening a stream. The scanner and
// the reader read it here (tnef.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// A stream opens with its signature (78 9F 3E 22, a u32le) and a u16 key.
inline constexpr uint32_t TNEF_SIGNATURE_LEN = 4;
inline constexpr uint32_t TNEF_HEAD_LEN = TNEF_SIGNATURE_LEN + 2;
extern const uint8_t tnef_signature[TNEF_SIGNATURE_LEN];

// The signature at p: 1 or 0.
int tnef_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: the signature at p.
ProbeAnswer tnef_probe_at(const uint8_t* p, uint64_t rem);
