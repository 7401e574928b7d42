// OpenPGP's detection test: armour lines or the first packet, which the
// scanner runs (pgp_detect.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// OpenPGP data at p (rem bytes there) in a file of file_size bytes (when
// size_known: the host told it). The context lends memory to inflate the first bytes of a compressed packet that
// gives its length; without one, such a packet is not taken. 1 or 0.
int pgp_detect(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known, host_ctx_t* ctx);
