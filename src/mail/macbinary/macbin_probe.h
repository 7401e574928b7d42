// MacBinary's detection test: a header whose fields hold what a MacBinary
// writer puts there, which the scanner runs (macbinary.cpp).
#pragma once

#include <cstdint>

// A MacBinary header at p (rem bytes there) whose forks fit in a file of
// file_size bytes (when size_known: the host told it; else none fits): 1 or 0.
int macbin_detect(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
