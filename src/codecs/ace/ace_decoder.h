// The ACE LZ77 decoder (compression types 1 and 2): Huffman-coded literals
// and matches over a dictionary of up to 4 MiB that the members of a solid
// run share, with the block modes of type 2 (plain, DELTA, EXE) applied on
// the way out.
//
// The compressed stream is a run of 32-bit little-endian words whose bits are
// taken from the most significant end. The caller offers words and output
// room, and the decoder runs until the room is full, the words are used up or
// an error occurs:
//
//   ace_decoder_create(&d, ctx); ace_set_dict_size(&d, param & 15);
//   per member: solid ? ace_decoder_next_member(&d) : ace_decoder_reset(&d, ctx);
//   loop: d.in = words; d.in_words = n; d.out = buf; d.out_room = room;
//         st = ace_decode_block(&d, last, ctx);
//         d.in_used words were taken, d.out_made bytes were written.
//
// Input is taken in whole decoding units (a block's code tables, one symbol
// with its arguments): a unit waits in the decoder's own word buffer until all
// of its bits are there, so the output does not depend on how the caller
// slices the input. Past the last word (last = 1) the stream reads as zero
// bits, but only for a word's worth: a stream cut short fails instead of
// decoding zeros for ever.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"
#include "util/window.h"

enum : uint32_t {
    ACE_DICT_SIZE = 0x400000,  // the largest dictionary, and the one for parameters below 12
    ACE_MAIN_SYMBOLS = 284,    // 256 literals, 4 recent distances, 23 distance classes, the mode switch
    ACE_LEN_SYMBOLS = 255,
    ACE_TABLE_BITS = 11,
    ACE_WIDTH_TABLE_BITS = 7,
};

struct ace_decoder_state_t;

struct ace_decoder_t {
    const uint8_t* in;   // in_words little-endian 32-bit words
    uint32_t in_words;
    uint32_t in_used;    // words taken by the last call
    uint8_t* out;
    uint32_t out_room;
    uint32_t out_made;   // bytes written by the last call
    uint32_t dict_size;  // bytes, set by ace_set_dict_size
    win_t dict;          // allocated on first use, kept across a solid run
    ace_decoder_state_t* state;
};

// Misuse answers a missing argument or buffer everywhere below.
// Allocates the state: Ok, NoMemory.
[[nodiscard]] PumpStatus ace_decoder_create(ace_decoder_t* d, host_ctx_t* ctx);
// Frees the dictionary and the state; harmless on null and on a cleared record.
void ace_decoder_free(ace_decoder_t* d, host_ctx_t* ctx);
// Starts a new stream with an empty dictionary (a member that is not solid).
// The dictionary's memory is dropped; its size setting stays.
PumpStatus ace_decoder_reset(ace_decoder_t* d, host_ctx_t* ctx);
// Starts the next member's stream of a solid run: the dictionary and its
// position stay, everything else starts afresh.
PumpStatus ace_decoder_next_member(ace_decoder_t* d);
// The dictionary for the compression parameter's low four bits p: 4 MiB below
// 12, else 2^(p + 10); p above 22 is refused with BadData. A size above 4 MiB
// is kept and refused by the first decoding call (BadData).
PumpStatus ace_set_dict_size(ace_decoder_t* d, uint32_t p);
// Appends the bytes of a stored member to the dictionary, so that a solid
// successor can refer to them: Ok, BadData for a bad dictionary size,
// NoMemory.
[[nodiscard]] PumpStatus ace_dict_put(ace_decoder_t* d, const uint8_t* bytes, uint32_t n, host_ctx_t* ctx);
// Runs the decoder; last = 1 says no words follow those offered. NeedsOutput
// when the room is used up, End when the stream ended with room left,
// NeedsInput for more words; BadData (a stream cut short too), BadTable (a
// code table that cannot be built, a block that does not fit its buffer),
// NoMemory, and Unsupported for a block mode this decoder does not know or a
// match the dictionary cannot serve.
[[nodiscard]] PumpStatus ace_decode_block(ace_decoder_t* d, int last, host_ctx_t* ctx);

// Builds a decode table of 2^bits entries from count code widths: codes go
// to the symbols in the order a quicksort by width (largest first) leaves
// them, shortest codes first. A table of fewer than two used symbols gives
// its first symbol a one-bit code that fills the whole table. Widths above
// bits, or more codes than the table holds, answer BadTable; a table size or
// count out of range BadData. Exposed for tests and
// for whoever must produce codes the decoder reads.
[[nodiscard]] PumpStatus ace_make_table(uint16_t* table, uint32_t bits, uint16_t* widths, uint32_t count);
