// UTF-8 encoding of one code point, for readers that turn a name or text of
// another encoding into UTF-8.
#pragma once

#include <cstdint>

// Writes cp (at most U+10FFFF; surrogates are the caller's to replace) as 1
// to 4 bytes into out and answers how many.
uint32_t utf8_encode(uint32_t cp, uint8_t out[4]);
