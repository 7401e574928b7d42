// Decode tables of deflate's literal/length and distance codes, laid out for
// the hot loop: one lookup gives everything a symbol needs, and the bits to
// drop for a length or distance cover its code and its extra bits at once.
//
// A table is one main level indexed by the next `root` input bits plus
// subtables for the longer codes, least-significant bit first. Each entry is
// one u32:
//
//   bits 0..5    bits to consume: code length + extra bits (a link: root;
//                an unused code: the index width)
//   bits 8..11   code length alone (a link: its subtable's index bits)
//   bit 12 literal   bit 13 invalid   bit 14 subtable link   bit 15 end of block
//   bits 16..31  value: literal byte, length or distance base, subtable offset
//
// The extra bits' value is then (bits & mask(consume)) >> code length, and
// one shift by `consume` drops code and extra bits together.
#pragma once

#include <cstdint>

#include "codecs/huffman.h"

enum : uint32_t {
    INF_LITERAL = 1u << 12,
    INF_INVALID = 1u << 13,
    INF_SUBTABLE = 1u << 14,
    INF_END = 1u << 15,
    INF_EXCEPTIONAL = INF_INVALID | INF_SUBTABLE | INF_END,
};

// What a symbol decodes to, before its code length is known.
constexpr uint32_t inf_symbol(uint32_t value, uint32_t extra, uint32_t flags) { return value << 16 | flags | extra; }

inline uint32_t inf_consume(uint32_t e) { return e & 63; }
inline uint32_t inf_code_len(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t inf_value(uint32_t e) { return e >> 16; }

// The entry for the next bits of `bits`, following a subtable link.
inline uint32_t inf_lookup(const uint32_t* table, uint32_t root, uint64_t bits) {
    uint32_t e = table[bits & ((1u << root) - 1)];
    if (e & INF_SUBTABLE) e = table[inf_value(e) + ((bits >> root) & ((1u << inf_code_len(e)) - 1))];
    return e;
}

// Builds the table of n symbols (lens[i] 0 = unused; info[i] from
// inf_symbol) with `root` main bits into table[0..cap). Answers as
// huff_build does: Incomplete still builds (an unused code reads as
// INF_INVALID), OverSubscribed / TooLong / NoRoom build nothing.
[[nodiscard]] HuffBuild inflate_table_build(uint32_t* table, uint32_t cap, uint32_t root, const uint8_t* lens,
                                            uint32_t n, const uint32_t* info);

// The most entries a table needs: the main level, and at most one subtable
// per code longer than root, each of at most 2^(15 - root) entries.
constexpr uint32_t inflate_table_cap(uint32_t root, uint32_t symbols) {
    return (1u << root) + symbols * (1u << (15 - root));
}
