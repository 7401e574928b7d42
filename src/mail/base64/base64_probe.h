// The Base64 file's detection test: text that reads as base64 as a whole
// file does (mime_is_base64_text in its B64TEXT_FILE mode, base64_text.h,
// whose rules the uuencode block test and the MIME reader share). The
// scanner runs it (base64_text.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The scanner's test: the bytes at p read as a base64 file's text.
ProbeAnswer base64_probe_at(const uint8_t* p, uint64_t rem);
