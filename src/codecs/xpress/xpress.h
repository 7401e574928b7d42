// XPRESS with Huffman coding (LZ77 + Huffman): the chunk codec of WIM files.
//
// A chunk is one block: 256 bytes holding the 4-bit code lengths of 512
// symbols (byte k: symbol 2k in the low nibble, 2k + 1 in the high one), then
// 16-bit little-endian words of Huffman-coded bits, most significant bit
// first, with whole bytes for long match lengths placed in the input between
// the words at the point where the decoder has loaded its bits. Symbols below
// 256 are literals; 256 + (offset bits << 4 | length header) a match, whose
// offset and length are read as the decode below tells. Matches reach only
// into the chunk's own output.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"

// Codes are at most 15 bits; the decode table looks up XPRESS_TABLE_BITS of
// them directly and the rest in sub-tables.
enum : uint32_t { XPRESS_SYMBOLS = 512, XPRESS_TABLE_BITS = 11 };

struct xpress_tables_t;

struct xpress_state_t {
    const uint8_t* in;   // next unread input byte
    uint64_t in_left;
    uint8_t* out;        // the chunk's first output byte when decoding starts
    uint64_t out_left;
    xpress_tables_t* tables;
};

// Allocates the state and its zeroed tables: Ok, Misuse for a null argument,
// NoMemory.
[[nodiscard]] PumpStatus xpress_create(xpress_state_t** out, host_ctx_t* ctx);
void xpress_free(xpress_state_t* s, host_ctx_t* ctx);
// Clears cursors and bits before a chunk (the next chunk rebuilds the table).
PumpStatus xpress_reset(xpress_state_t* s, host_ctx_t* ctx);
// Decodes one chunk from in into out; the cursors show what was consumed and
// produced. Ok; Misuse for a missing state or buffer; BadTable for code
// lengths that give no code; BadData for damaged data (the output partly
// written).
[[nodiscard]] PumpStatus xpress_decode(xpress_state_t* s);
