// Small helpers shared by the format readers: safe member names, bounded
// string length, decimal formatting and memory search.
#pragma once

#include <cstdint>

// Cuts a member name after its rightmost absolute-path, drive, doubled
// separator or parent-reference point, so it can only name something below
// a directory; answers the new length. A trailing ".." component is dropped
// as well. Without a cut the name stays as it is (no terminator written).
uint64_t name_make_safe(uint8_t* name, uint64_t len);
// The same on a UTF-16LE name held as bytes (a 16-bit terminator after a
// cut); answers a length in bytes.
uint64_t name_make_safe_u16le(uint8_t* name, uint64_t bytes);

uint64_t str_nlen(const void* s, uint64_t max);

uint64_t u64_to_dec(char* buf, uint64_t size, uint64_t value);

const uint8_t* mem_find(const void* hay, uint64_t hay_len, const void* needle, uint64_t needle_len);
