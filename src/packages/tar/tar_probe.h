// TAR's detection tests: a header the reader would take, and the key the
// scanner's search goes by. The scanner and the reader read them here
// (tar_header.cpp).
#pragma once

#include <cstdint>

#include "core/probe_key.h"

// A TAR header at p (rem bytes there): one with a known magic, or a version
// 7 header whose type, checksum and mode hold. 1 or 0.
int tar_detect(const uint8_t* p, uint64_t rem);
// The scanner's key: what every header tar_detect takes holds at fixed
// places, as the header's own parse places them: a known magic's first
// byte; or, without one, a checksum field whose first byte may open a number
// and a type flag a header without a magic may carry.
ProbeKey tar_probe_key();
