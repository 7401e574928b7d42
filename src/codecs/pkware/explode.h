// Implode, ZIP method 6: literals and copies from a 4 or 8 KiB reach, coded
// with two or three Shannon-Fano trees sent at the start.
//
// Each tree is sent as a byte holding the count of the bytes that follow,
// less 1; each of those holds a run of symbols (high nibble, less 1) with the
// same code length (low nibble, less 1). The runs must cover exactly 256
// symbols for the literal tree and 64 for the length and distance trees,
// sent in that order (the literal tree only with EXPLODE_LITERAL_TREE). The
// codes are the complements of the canonical codes of those lengths, so the
// tables are the usual canonical ones, looked up with the input bits
// inverted.
//
// Then, until the size the caller names is made: a 1 bit before a literal
// (through the literal tree, or 8 plain bits without one); a 0 bit before a
// copy: the low distance bits (6, or 7 with EXPLODE_8K_WINDOW) sent plain,
// the distance tree's high part above them, plus 1; then the length tree's
// symbol plus 2 (3 with a literal tree), symbol 63 adding 8 more plain bits.
// A copy is made whole, also past the size. A copy that reaches before the
// first byte of the output reads zeros there.
//
// The stream has no end of its own, and its coded data must fill its input
// exactly: at End the input is `last` and taken whole, and no whole byte of it
// is left unused (pk_frame.h tells the step).
//
//   explode_t* d; explode_create(&d, flags, size, packed, ctx);
//   loop: st = explode_decode(d, &span, last);
//         NeedsInput: give more; NeedsOutput: take the output;
//         End; Truncated; BadTable; BadData.
//   explode_free(d, ctx);
#pragma once

#include <cstdint>

#include "codecs/pkware/pk_frame.h"
#include "host/host_ctx.h"

// The flags, as ZIP's general-purpose flag bits carry them.
enum : uint32_t {
    EXPLODE_8K_WINDOW = 2,     // an 8 KiB reach: 7 low distance bits (else 4 KiB and 6)
    EXPLODE_LITERAL_TREE = 4,  // literals coded through a third tree; copies of 3 or more (else 2)
};

enum : uint32_t {
    EXPLODE_HISTORY = 32768,
    EXPLODE_TABLE_CAP = 8192,  // entries of one decode table: ample for 256 codes of up to 16 bits
};

struct explode_t {
    pk_bits_t in;
    uint64_t left;          // bytes still to make
    uint32_t low_bits;      // distance bits sent plain: 6 or 7
    uint32_t min_len;       // 2, or 3 with a literal tree
    uint32_t dist_root;     // lookup bits of the distance table
    uint8_t literal_tree;
    uint8_t tree;           // the tree being read (0 literal, 1 length, 2 distance); 3 once all are built
    uint32_t tree_bytes;    // description bytes of it still to read; 0 while its count byte is next
    uint32_t tree_filled;   // code lengths of it set so far
    PumpStatus done;        // End or the failure, once the stream stopped
    pk_copy_t copy;
    uint8_t lens[256];
    uint32_t lit[EXPLODE_TABLE_CAP];
    uint32_t len[EXPLODE_TABLE_CAP];
    uint32_t dist[EXPLODE_TABLE_CAP];
    PkHistory<EXPLODE_HISTORY> out;
};

// Makes a decoder of `size` bytes with the given flags (EXPLODE_*; other
// bits are not looked at). packed is the size of the coded data, which picks
// the distance table's lookup bits as PKWARE's decoder did: 8 above 200,000
// bytes, else 7. Ok with it in *out, Misuse without out or ctx, NoMemory.
[[nodiscard]] PumpStatus explode_create(explode_t** out, uint32_t flags, uint64_t size, uint64_t packed,
                                        host_ctx_t* ctx);
void explode_free(explode_t* d, host_ctx_t* ctx);
// NeedsInput, NeedsOutput, End, or: BadTable for a tree whose runs do not
// cover its symbols or whose lengths make no complete code; Truncated when
// the `last` input ends first; BadData for a code no symbol has, or coded
// data that ends before its input does.
[[nodiscard]] PumpStatus explode_decode(explode_t* d, PumpSpan* s, bool last);
