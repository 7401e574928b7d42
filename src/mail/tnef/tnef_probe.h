// TNEF's detection test: the four bytes opening a stream. The scanner and
// the reader read it here (tnef.cpp).
#pragma once

#include <cstdint>

// 78 9F 3E 22 at p: 1 or 0.
int tnef_signature_at(const uint8_t* p, uint64_t rem);
