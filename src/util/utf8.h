// UTF-8 encoding of one code point, for readers that turn a name or text of
// another encoding into UTF-8.
#pragma once

#include <cstdint>

// Writes cp (at most U+10FFFF; surrogates are the caller's to replace) as 1
// to 4 bytes into out and answers how many.
uint32_t utf8_encode(uint32_t cp, uint8_t out[4]);

// Whether the n bytes at p are well-formed UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF). cut: the bytes are the start of a
// longer text, so a sequence that the end cuts short is no fault.
bool utf8_valid(const uint8_t* p, uint64_t n, bool cut);
