// ZOO's detection tests: the tag that stands in the archive header and
// opens every directory entry. The scanner and the reader read it here.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The archive header's 20 bytes of text come before its tag (ZOO_TAG, four
// bytes).
inline constexpr uint32_t ZOO_HEADER_TAG_AT = 20;
inline constexpr uint32_t ZOO_TAG_LEN = 4;

// The ZOO tag (ZOO_TAG, as a u32le) at p: 1 or 0.
int zoo_tag_at(const uint8_t* p, uint64_t rem);
// The scanner's test: an archive header at p, its tag in place.
ProbeAnswer zoo_probe_at(const uint8_t* p, uint64_t rem);
