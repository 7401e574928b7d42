// RPM's detection tests: the lead's magic and the header magic behind the
// 96-byte lead. The scanner and the reader read them here (rpm_format.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The lead, before the signature header.
inline constexpr uint64_t RPM_LEAD_SIZE = 96;

// The magic opening each header (8E AD E8): 1 or 0. The lead's magic (ED AB
// EE DB) is rpm_probe_at's.
int rpm_header_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: a lead at p and a header's magic and version byte
// behind it.
ProbeAnswer rpm_probe_at(const uint8_t* p, uint64_t rem);
