// The XZ file's detection test: the stream header's magic and the first
// byte of its flags, named beside the decoder that reads them too
// (codecs/xz/xz_stream.h: xz_signature). The scanner runs it (xz.cpp).
#pragma once

#include <cstdint>

#include "codecs/xz/xz_stream.h"
#include "core/probe_answer.h"

// The scanner's test: a stream header's first XZ_SIGNATURE_LEN bytes at p.
ProbeAnswer xz_probe_at(const uint8_t* p, uint64_t rem);
