// The proxy cache object's detection test: its metadata's first record. The
// scanner and the MIME test read it here (squid.cpp).
#pragma once

#include <cstdint>

// A cache object's metadata at p (len bytes there): 1 or 0.
int squid_detect(const uint8_t* p, uint32_t len);
