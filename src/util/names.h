// Small helpers shared by the format readers: safe member names, bounded
// string length, decimal formatting, name comparison, memory search, bit
// counting and rounding. Nothing in the module calls name_make_safe_u16,
// str_compare_equiv, i64_to_dec, the bit and rounding helpers or mem_find_byte:
// kept as the shared set beside their used siblings, held by their tests.
#pragma once

#include <cstdint>

// Cuts a member name after its rightmost absolute-path, drive, doubled
// separator or parent-reference point, so it can only name something below
// a directory; answers the new length. A trailing ".." component is dropped
// as well. Without a cut the name stays as it is (no terminator written).
uint64_t name_make_safe(uint8_t* name, uint64_t len);
// The same on 16-bit code units, with a 16-bit terminator after a cut.
uint64_t name_make_safe_u16(uint16_t* name, uint64_t units);
// The same on a UTF-16LE name held as bytes; answers a length in bytes.
uint64_t name_make_safe_u16le(uint8_t* name, uint64_t bytes);

uint64_t str_nlen(const void* s, uint64_t max);
int str_compare_equiv(const char* a, const char* b, const char* set, uint64_t set_len, int flag);

uint64_t u64_to_dec(char* buf, uint64_t size, uint64_t value);
uint64_t i64_to_dec(char* buf, uint64_t size, int64_t value);

uint32_t bits_lowest_set(uint32_t v);
uint32_t bits_ctz(uint32_t v);
int round_up_u32(uint32_t* v, uint32_t m);
int round_up_u64(uint64_t* v, uint64_t m);

const uint8_t* mem_find_byte(const void* p, uint64_t n, uint32_t c);
const uint8_t* mem_find(const void* hay, uint64_t hay_len, const void* needle, uint64_t needle_len);
