// SAP CAR's detection test: "CAR 2.00" or "CAR 2.01". The scanner and the
// reader read it here (sapcar_format.cpp).
#pragma once

#include <cstdint>

// SAP CAR's "CAR 2.00" or "CAR 2.01", the space also taken as a NUL: 200,
// 201 or 0.
int sapcar_signature_at(const uint8_t* p, uint64_t rem);
