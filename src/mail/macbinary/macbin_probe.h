// MacBinary's detection test: a header whose fields hold what a MacBinary
// writer puts there, which the scanner runs (macbinary.cpp).
#pragma once

#include <cstdint>

// A MacBinary header at p (rem bytes there) whose forks fit in a file of
// file_size bytes: 1 or 0.
int macbin_detect(const uint8_t* p, uint64_t rem, int64_t file_size);
