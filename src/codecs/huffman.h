// Decode tables for canonical prefix codes read least-significant bit first
// (deflate, deflate64, PKWARE implode; later MSZIP).
//
// A table is one main level indexed by the next `root` input bits, plus
// subtables for the codes longer than root. Every entry is one u32:
//
//   bits 0..4   code length to consume (a link: the root bits)
//   bits 5..9   extra bits that follow the code (a link: its subtable's bits)
//   bit 10      literal         bit 11  end of block
//   bit 12      subtable link   bit 13  invalid (no code maps here)
//   bits 16..31 value: literal, base, symbol, or a link's subtable offset
//
// Packing the code length and the extra-bit count into the entry lets a
// decoder consume the code and read its extra bits without a second lookup;
// the literal bit lets the hot loop test one flag for the common case.
#pragma once

#include <cstdint>

enum : uint32_t {
    HUFF_LITERAL = 1u << 10,
    HUFF_END = 1u << 11,
    HUFF_SUBTABLE = 1u << 12,
    HUFF_INVALID = 1u << 13,
    HUFF_EXCEPTIONAL = HUFF_END | HUFF_SUBTABLE | HUFF_INVALID,
    HUFF_MAX_LEN = 16,
};

// How a set of code lengths fills the code space (the Kraft sum): the one
// rule every table builder starts from, whatever its bit order.
enum class HuffKraft : uint8_t {
    Complete,    // the codes fill the space exactly
    Incomplete,  // some code space is unused
    OverFull,    // more codes than the space holds
    TooLong,     // a length above HUFF_MAX_LEN
    Empty,       // no symbol has a code
};
// Counts the codes of each length into count[0..HUFF_MAX_LEN] (count[0] is
// left 0) and classifies the set.
[[nodiscard]] HuffKraft huff_count_lengths(const uint8_t* lens, uint32_t n, uint32_t* count);

// Fills sorted[] with the symbols that have a code, in canonical order (by
// code length, then by value); count[] is what huff_count_lengths gave.
void huff_sort_canonical(const uint8_t* lens, uint32_t n, const uint32_t* count, uint16_t* sorted);

// The len-bit canonical code as it is read least-significant bit first
// (len <= 16).
uint32_t huff_reverse(uint32_t code, uint32_t len);

// Index bits of the subtable that a len-bit code (len > root) opens: grown
// until the codes still to place, remaining[] by length, fill it (canonical
// order packs them); max_len is the longest code.
uint32_t huff_subtable_bits(const uint32_t* remaining, uint32_t len, uint32_t root, uint32_t max_len);

// What a symbol decodes to, without its code length: value << 16 | extra << 5
// | flags. huff_symbol builds one.
constexpr uint32_t huff_symbol(uint32_t value, uint32_t extra, uint32_t flags) {
    return value << 16 | extra << 5 | flags;
}
inline uint32_t huff_len(uint32_t e) { return e & 31; }
inline uint32_t huff_extra(uint32_t e) { return (e >> 5) & 31; }
inline uint32_t huff_value(uint32_t e) { return e >> 16; }

enum class HuffBuild : uint8_t {
    Ok,              // complete code (or no code at all)
    Incomplete,      // built; lookups that reach an unused code give HUFF_INVALID
    OverSubscribed,  // not built
    TooLong,         // a length above HUFF_MAX_LEN; not built
    NoRoom,          // the tables would pass the capacity; not built
};

// Builds the table for n symbols (lens[i] 0 = unused) with `root` main bits
// into table[0..cap). info[i] is the symbol's huff_symbol(); with info null
// symbol i decodes to huff_symbol(i, 0, 0). *used (optional) receives the
// entries filled. All codes are canonical: shorter first, then by symbol.
[[nodiscard]] HuffBuild huff_build(uint32_t* table, uint32_t cap, uint32_t root, const uint8_t* lens, uint32_t n,
                                   const uint32_t* info, uint32_t* used = nullptr);

// Looks up the entry for the next bits of `bits` (low bit first), following a
// subtable link. The table must have been built with this root.
inline uint32_t huff_lookup(const uint32_t* table, uint32_t root, uint64_t bits) {
    uint32_t e = table[bits & ((1u << root) - 1)];
    if (e & HUFF_SUBTABLE) e = table[huff_value(e) + ((bits >> root) & ((1u << huff_extra(e)) - 1))];
    return e;
}
