// BinHex's detection test: the "(This file ..." line and the data's ':'
// behind it, which the scanner runs (binhex.cpp).
#pragma once

#include <cstdint>

// The scanner's test over the first bytes at p: 1 or 0.
int binhex_detect(const uint8_t* p, uint64_t rem);
