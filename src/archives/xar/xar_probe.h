// XAR's detection test: the header's "xar!", which the scanner and the
// reader both read here.
#pragma once

#include <cstdint>

// "xar!" at p: 1 or 0.
int xar_signature_at(const uint8_t* p, uint64_t rem);
