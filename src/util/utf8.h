// UTF-8 encoding of one code point, for readers that turn a name or text of
// another encoding into UTF-8.
#pragma once

#include <cstdint>

// Writes cp (at most U+10FFFF; surrogates are the caller's to replace) as 1
// to 4 bytes into out and answers how many.
uint32_t utf8_encode(uint32_t cp, uint8_t out[4]);

// The most bytes utf16_to_utf8 writes for `units` units: a unit outside a
// pair takes up to three, a pair four.
constexpr uint64_t utf16_to_utf8_room(uint64_t units) { return 3 * units; }

// Decodes `units` UTF-16 units (2 bytes each, little-endian unless
// big_endian) into out, which holds utf16_to_utf8_room(units) bytes: a
// surrogate pair is one character, a surrogate without its partner (which
// has no UTF-8 form) becomes U+FFFD. Answers the bytes written; no NUL.
uint64_t utf16_to_utf8(const uint8_t* in, uint64_t units, bool big_endian, uint8_t* out);

// The longest start of the UTF-8 text s (len bytes) of at most max bytes
// that ends on a character boundary: a name cut to fit a buffer keeps no
// part of a character.
uint64_t utf8_fit(const char* s, uint64_t len, uint64_t max);
// One UTF-8 sequence read from p (n > 0 bytes there). Whole: *cp is its code
// point. Bad: the first byte starts no sequence, or a later one does not
// continue it (no overlong form, no surrogate, nothing above U+10FFFF). Cut:
// the n bytes end inside the sequence. *len is the bytes taken: the whole
// sequence, or its first byte and the continuation bytes that fitted.
enum class Utf8Step : uint8_t { Whole, Bad, Cut };
Utf8Step utf8_step(const uint8_t* p, uint64_t n, uint32_t* cp, uint32_t* len);

// Whether the n bytes at p are well-formed UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF). cut: the bytes are the start of a
// longer text, so a sequence that the end cuts short is no fault.
bool utf8_valid(const uint8_t* p, uint64_t n, bool cut);
