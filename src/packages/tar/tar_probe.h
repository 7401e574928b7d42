// TAR's detection tests: a header the reader would take, and the key the
// scanner's search goes by. The scanner and the reader read them here
// (tar_header.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"

// Everything comes in blocks of this size: a header is one block, and the
// test reads a whole one.
enum : uint32_t { TAR_BLOCK = 512 };

// The scanner's test, and the reader's of a block after damage: a TAR
// header at p (rem bytes there), one with a known magic, or a version 7
// header whose type, checksum and mode hold.
ProbeAnswer tar_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: what every header tar_probe_at takes holds at fixed
// places, as the header's own parse places them: a known magic's first
// byte; or, without one, a checksum field whose first byte may open a number
// and a type flag a header without a magic may carry.
ProbeKey tar_probe_key();
