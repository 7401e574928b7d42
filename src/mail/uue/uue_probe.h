// uuencoding's detection tests: the block test over the text after the word
// "begin", and the scanner's test. The scanner, the MIME reader and the
// reader read them here (uue_block.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// 1 when the text that follows the word "begin" forms a plausible uuencoded
// (or xxencoded) block: optional "-base64", a mode, a name, and data lines
// that fit their count characters, or base64 lines.
int uue_is_valid_block(const uint8_t* p, uint64_t len);
// The scanner's test: a "begin" line at a line start among the first
// UUE_BEGIN_SPAN bytes at p whose block the block test accepts.
inline constexpr uint64_t UUE_BEGIN_SPAN = 288;
ProbeAnswer uue_probe_at(const uint8_t* p, uint64_t rem);
