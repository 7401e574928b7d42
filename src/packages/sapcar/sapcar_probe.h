// SAP CAR's detection test: "CAR 2.00" or "CAR 2.01". The scanner and the
// reader read it here (sapcar_format.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The archive opens with "CAR", a space (the scanner takes a NUL too), and
// the version: "2.0" and its last digit, '0' or '1'.
inline constexpr uint32_t SAPCAR_SIGNATURE_LEN = 8;
inline constexpr uint32_t SAPCAR_SEPARATOR_AT = 3;
inline constexpr uint32_t SAPCAR_VERSION_AT = 4;
inline constexpr uint32_t SAPCAR_VERSION_LAST_AT = 7;

// SAP CAR's "CAR 2.00" or "CAR 2.01", the space also taken as a NUL: 200,
// 201 or 0.
int sapcar_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: that signature at p.
ProbeAnswer sapcar_probe_at(const uint8_t* p, uint64_t rem);
