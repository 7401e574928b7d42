// bzip2's detection tests: the stream header "BZh" and its block-size digit.
// The scanner and the reader read them here.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"

// The stream header: "BZh", then the block size in hundreds of kB, '1' to '9'.
inline constexpr uint32_t BZIP2_LEVEL_AT = 3;

extern const uint8_t bzip2_signature[3];
// bzip2's "BZh" at p: 1 or 0.
int bzip2_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: "BZh" and a block-size digit at p.
ProbeAnswer bzip2_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the first bytes of "BZh".
ProbeKey bzip2_probe_key();
