// BinHex's detection test: the "(This file ..." line and the data's ':'
// behind it, which the scanner runs (binhex.cpp) and the reader looks for
// too.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The text's opening line starts "(This file must be converted with BinHex
// 4.0)"; both the test and the reader go by its first BINHEX_MARK_LEN bytes,
// in any case. The test looks for it among the first BINHEX_MARK_SPAN bytes.
inline constexpr uint64_t BINHEX_MARK_LEN = 10;
extern const char binhex_mark[BINHEX_MARK_LEN + 1];  // "(This file"
inline constexpr uint64_t BINHEX_MARK_SPAN = 256;

// The scanner's test over the first bytes at p.
ProbeAnswer binhex_probe_at(const uint8_t* p, uint64_t rem);
