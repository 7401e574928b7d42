// The static-Huffman LZ77 block decoder of the LHA family: LZH -lh4- to
// -lh7-, ARJ methods 1 to 3 and ZOO method 2 share one stream layout and
// differ only in the constants below.
//
// A block: a 16-bit symbol count, the pre-tree lengths (5-bit count), the
// literal/length lengths (9-bit count, coded through the pre-tree), the
// position lengths; then that many symbols. Symbols 0-255 are literals,
// 256-509 matches of symbol - 253 bytes whose distance minus one is coded as
// a position symbol p: 0 or 1 itself, else 2^(p-1) plus p - 1 more bits.
#pragma once

#include <cstdint>

#include "codecs/huffman_msb.h"
#include "codecs/lzh/lz_frame.h"
#include "codecs/lzh/msb_bits.h"
#include "host/host_ctx.h"

enum : uint32_t {
    LHS_NC = 510,       // literal/length symbols
    LHS_NT = 19,        // pre-tree symbols
    LHS_MAX_NP = 17,    // position symbols of the largest dictionary
    LHS_C_BITS = 12,    // direct lookup bits of the literal/length table
    LHS_PT_BITS = 8,    // of the pre-tree and position tables
};

enum : uint8_t { LHS_CUT_HEADER = 0, LHS_CUT_SYMBOL = 1, LHS_CUT_POSITION = 2 };

struct lhs_params_t {
    uint32_t window;          // bytes of history (and of each output piece)
    uint32_t np;              // position symbols
    uint32_t pbit;            // bits of the position-length count
    uint8_t fill;             // what the window holds before the first byte
    uint8_t zero_count_ends;  // a block count of 0 ends the stream (else it means 65,536)
};

// The LZH methods by their digit ('4' to '7'): windows twice the dictionary.
[[nodiscard]] bool lhs_params_lzh(char digit, lhs_params_t* out);
extern const lhs_params_t LHS_ARJ;  // methods 1 to 3: 26,624-byte window
extern const lhs_params_t LHS_ZOO;  // method 2: 8 KiB dictionary, ends on a 0 count

struct lhs_decoder_t {
    lhs_params_t prm;
    lzh_bits_t in;
    lz_output_t out;
    uint32_t block_left;
    uint8_t ended;
    uint8_t cut_in;  // after Truncated: LHS_CUT_*, where the input ran out
    uint8_t c_len[LHS_NC];
    uint8_t pt_len[LHS_NT];
    uint32_t c_table[hufm_table_entries(LHS_C_BITS, LHS_NC)];
    uint32_t pt_table[hufm_table_entries(LHS_PT_BITS, LHS_NT)];
};

// Makes a decoder that stops after `target` bytes (UINT64_MAX: at the
// stream's end block). Null without memory.
[[nodiscard]] lhs_decoder_t* lzh_static_create(const lhs_params_t* prm, uint64_t target, host_ctx_t* ctx);
void lzh_static_free(lhs_decoder_t* d, host_ctx_t* ctx);
[[nodiscard]] PumpStatus lzh_static_decode(lhs_decoder_t* d, lz_input_t* in);
