// The proxy cache object's detection test: its metadata's first record. The
// scanner and the MIME test read it here (squid.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// An object opens with its metadata: a marker byte (SQUID_META_MARKER), the
// metadata's length (u32le), its records; the stored HTTP reply follows,
// "HTTP/1" in any case.
inline constexpr uint8_t SQUID_META_MARKER = 3;
inline constexpr uint32_t SQUID_META_LENGTH_AT = 1;

// The scanner's test, and the MIME test's of what is no message: a cache
// object's metadata at p with the reply behind it in the rem bytes.
ProbeAnswer squid_probe_at(const uint8_t* p, uint64_t rem);
// The stored reply's status line opens with "HTTP/1" (in any case): the
// test of its first SQUID_STATUS_LINE_OPENING bytes at p.
inline constexpr uint32_t SQUID_STATUS_LINE_OPENING = 6;
ProbeAnswer squid_status_line_at(const uint8_t* p, uint64_t rem);
