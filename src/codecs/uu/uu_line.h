// Line decoder of uuencoded and xxencoded text: a count character, then
// groups of four characters of 6 bits each, every group giving three bytes,
// most significant bits first. The two encodings differ only in how a
// character maps to its 6 bits.
#pragma once

#include <cstdint>

#include "codecs/symbol64.h"

enum class UuAlphabet : uint8_t {
    Uu,  // character - 32, taken modulo 64 (so both ' ' and '`' are 0)
    Xx,  // position in "+-0-9A-Za-z"
};

enum : uint8_t { UU_NOT_SYMBOL = SYMBOL64_NONE };

// The 6-bit value of c, or UU_NOT_SYMBOL when c has none in the alphabet.
// Uu: only 32..96 are symbols.
uint8_t uu_value(UuAlphabet a, uint8_t c);

// Decodes count bytes from the groups at p, of which avail characters are
// there; missing characters and characters outside the alphabet read as
// zero bits (writers strip trailing blanks, which are zero bits in uu).
// Writes exactly count bytes to out. False when a character of the groups
// it read was outside the alphabet.
bool uu_decode_groups(UuAlphabet a, const uint8_t* p, uint64_t avail, uint32_t count, uint8_t* out);

// Characters a line needs after its count character to carry count bytes.
inline uint32_t uu_group_chars(uint32_t count) { return (count + 2) / 3 * 4; }
