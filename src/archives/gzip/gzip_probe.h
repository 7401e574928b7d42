// gzip's detection tests: the member header's magic and method. The
// scanner, the reader and the stream reader all read them here.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"

// A member header: 1F 8B, the method (8: deflate, the only one defined),
// flags, then mtime, extra flags and OS.
inline constexpr uint32_t GZIP_METHOD_AT = 2;
inline constexpr uint32_t GZIP_FLAGS_AT = 3;
inline constexpr uint8_t GZIP_METHOD_DEFLATE = 8;

extern const uint8_t gzip_signature[2];
// gzip's 1F 8B at p: 1 or 0.
int gzip_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test, and the readers' of a member header: the magic and
// the deflate method at p.
ProbeAnswer gzip_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the magic.
ProbeKey gzip_probe_key();
