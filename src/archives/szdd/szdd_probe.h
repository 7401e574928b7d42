// SZDD's detection test: its "SZDD" (the four bytes the scanner and the
// resource walker test; the reader wants the four after them too).
#pragma once

#include <cstdint>

// "SZDD" at p: 1 or 0.
int szdd_signature_at(const uint8_t* p, uint64_t rem);
