// The decoder of compiled-script records: an 8-byte header (a 4-byte
// signature and the decoded size as a big-endian u32), then either an LZSS
// code with fixed-width fields ("EA04", "EA05", "EA06") or an LZ77 code whose
// symbols walk two adaptive prefix-code trees rebuilt from symbol counts at
// fixed intervals ("JB01").
//
// Bits are read from big-endian 16-bit words, most significant bit first.
// The decoder is incremental: it keeps its place inside the header, inside a
// bit request, inside a tree walk and inside a match copy, so the caller may
// hand it input and output of any size and call again.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"

inline constexpr uint32_t AU3D_WINDOW = 0x20000;
inline constexpr uint32_t AU3D_LIT_LEAVES = 288;
inline constexpr uint32_t AU3D_DIST_LEAVES = 32;

struct au3_node_t {
    uint32_t weight;
    uint16_t parent, left, right;  // a leaf's children are itself
    uint8_t free;
};

// One adaptive tree: n leaves, 2n - 1 nodes, the root last.
struct au3_tree_t {
    au3_node_t* nodes;
    uint32_t leaves;
    uint32_t cursor;     // the node a walk in progress has reached; the root between symbols
    uint32_t countdown;  // symbols to the next rebuild
    uint32_t interval;   // the rebuild interval while it still grows
    uint8_t growing;
};

struct au3_decomp_t {
    // Set by the caller before each call, advanced by the decoder.
    const uint8_t* in;
    uint64_t in_left;
    uint8_t* out;
    uint64_t out_left;

    uint8_t* window;     // AU3D_WINDOW bytes, zero at start
    uint64_t pos;        // bytes produced; the window is addressed modulo its size
    uint64_t size;       // the decoded size from the header

    uint8_t header[8];
    uint32_t header_len;
    uint32_t mode;       // 6, 5 (EA05 and EA04) or 1 (JB01); 0 until the header is read

    uint32_t step;       // where the decode loop resumes
    uint32_t value;      // the symbol or field being decoded
    uint64_t length;     // match bytes still to copy
    uint32_t distance;
    uint32_t walk_steps;

    // Bit reader: bits above 16 of reg hold the request's bits so far; the
    // low 16 hold what is left of the current word, at its top.
    uint32_t reg;
    uint32_t word_bits;  // unread bits of the current word
    uint8_t low_due;     // the word's high byte is in, its low byte is not
    uint8_t pending;     // a request is under way
    uint32_t owed;       // bits the request still needs

    au3_tree_t lit, dist;
    uint8_t produced;    // bytes written since the last return
};

// version 1 ... 6 is the record layout's version; it does not choose the mode
// (the stream's signature does). Ok, Misuse for null arguments, NoMemory, or
// the tree builder's failure; nothing stays allocated on failure.
[[nodiscard]] PumpStatus au3_decomp_create(au3_decomp_t* d, uint32_t version, host_ctx_t* ctx);
// NeedsOutput when the output space is used up; NeedsInput when the input is
// (also: no output space and nothing produced since the last return); End
// once the decoded size has been produced. Misuse for missing buffers,
// BadTable for a walk longer than its tree or a tree that cannot be built,
// Unsupported for an unknown signature or step.
[[nodiscard]] PumpStatus au3_decompress(au3_decomp_t* d);
void au3_decomp_free(au3_decomp_t* d, host_ctx_t* ctx);

// Builds the tree from its leaf weights (halving them afterwards when asked):
// Ok, Misuse for a null tree, BadTable when no tree within the depth limit
// can be built.
[[nodiscard]] PumpStatus au3_decomp_update_tree(au3_tree_t* t, int halve);
// n bits (1..16) into out: Ok, NeedsInput (repeat with the same n), or
// Misuse.
[[nodiscard]] PumpStatus au3_decomp_get_bits(au3_decomp_t* d, uint32_t n, uint32_t* out);
