// The transforms that RAR 2.9 and 5.0 apply to ranges of decoded bytes
// before they are written: executable address filters (x86, ARM, Itanium)
// that turn absolute branch targets back into relative ones, and the
// delta, audio and RGB predictors, which the encoder used to turn
// multimedia data into small differences. Each works on a plain buffer;
// `offset` is the position of the buffer's first byte in the entry's output.
#pragma once

#include <cstdint>

// x86 CALL (0xE8) and, with jumps, JMP (0xE9) operands, in place. mask24:
// the position wraps at 2^24 (RAR 5.0) rather than 2^32 (RAR 2.9).
void rar_filter_x86(uint8_t* data, uint32_t n, uint32_t offset, bool jumps, bool mask24);
// ARM BL operands, in place.
void rar_filter_arm(uint8_t* data, uint32_t n, uint32_t offset);
// Itanium branch bundles, in place.
void rar_filter_itanium(uint8_t* data, uint32_t n, uint32_t offset);
// The channels of `in` are stored one after the other; out interleaves them.
void rar_filter_delta(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t channels);
// Per-channel adaptive linear prediction; 1 <= channels.
void rar_filter_audio(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t channels);
// Three interleaved colour planes predicted from the row above (width bytes
// back); green is added back to red and blue from red_pos on. Answers false
// (and writes nothing) when the parameters cannot describe an image of n
// bytes: red_pos > 2, n < 3 or width > n. out must hold n defined bytes
// (rows above the first are read from it).
[[nodiscard]] bool rar_filter_rgb(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t width, uint32_t red_pos);
