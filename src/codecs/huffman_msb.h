// Decode tables for canonical prefix codes read most-significant bit first
// (LZX, the LHA family: ARJ methods 1 to 3, LZH -lh4- to -lh7-, ZOO method 2).
//
// A table is one main level indexed by the top `bits` bits of the next 16
// input bits, plus one sub-table per main entry whose codes are longer; a
// sub-table is indexed by the remaining 16 - bits bits. Every entry is one u32:
//
//   leaf    symbol << 8 | code length (1..16)
//   single  symbol << 8 | HUFM_SINGLE   (a one-symbol alphabet: no bits used)
//   link    sub-table offset << 8 | HUFM_LINK
//   0       no code reaches here
//
// Only complete codes are built (an incomplete or over-full code would let a
// decoder follow entries the encoder never made), and sub-tables are placed
// only inside the capacity the caller names.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"

enum : uint32_t {
    HUFM_MAX_LEN = 16,
    HUFM_LEN_MASK = 0x1F,
    HUFM_SINGLE = 0x40,
    HUFM_LINK = 0x80,
};

// Entries a table needs at most: the main level and one full sub-table for
// every symbol that might sit behind its own prefix.
constexpr uint32_t hufm_table_entries(uint32_t bits, uint32_t symbols) {
    return (1u << bits) + symbols * (1u << (HUFM_MAX_LEN - bits));
}

// Builds the table for `symbols` code lengths (0 = unused) with `bits` main
// bits into table[0..entries). Answers Ok for a complete code, and for lengths
// that are all 0 (every entry then reads 0, so any lookup fails); BadTable
// for a length above 16, an incomplete or over-full code, or sub-tables that
// would pass the capacity. The table may be partly written when it refuses.
[[nodiscard]] PumpStatus huff_make_table(uint32_t symbols, uint32_t bits, const uint8_t* lengths, uint32_t* table,
                                         uint32_t entries);

// Fills the main level so that every lookup gives `symbol` and uses no bits.
void huff_fill_single(uint32_t* table, uint32_t bits, uint32_t symbol);

// The entry for the next 16 input bits (`top16`, first bit highest): a leaf,
// a single or 0; sub-table links are followed.
inline uint32_t huff_entry(const uint32_t* table, uint32_t bits, uint32_t top16) {
    uint32_t e = table[top16 >> (HUFM_MAX_LEN - bits)];
    if (e & HUFM_LINK) e = table[(e >> 8) + (top16 & ((1u << (HUFM_MAX_LEN - bits)) - 1))];
    return e;
}
