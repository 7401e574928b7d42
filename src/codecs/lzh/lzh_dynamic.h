// The adaptive-Huffman LZ77 decoder of LZH -lh1- (the LZHUF scheme): 314
// symbols (256 literals, matches of 3 to 60 bytes) in a tree whose shape
// follows the symbol frequencies as they are decoded, a 4 KiB window, and
// positions as a fixed prefix code for the upper 6 bits plus 6 plain bits.
#pragma once

#include <cstdint>

#include "codecs/lzh/lz_frame.h"
#include "codecs/lzh/msb_bits.h"
#include "host/host_ctx.h"

enum : uint32_t {
    LHD_SYMBOLS = 314,
    LHD_NODES = 2 * LHD_SYMBOLS - 1,  // 627
    LHD_ROOT = LHD_NODES - 1,
    LHD_WINDOW = 4096,
};

struct lhd_decoder_t {
    lzh_bits_t in;
    lz_output_t out;
    uint16_t freq[LHD_NODES + 1];
    uint16_t parent[LHD_NODES + LHD_SYMBOLS];  // leaves' parents at LHD_NODES + symbol
    uint16_t child[LHD_NODES];                 // a node's first child; >= LHD_NODES: leaf of symbol - LHD_NODES
    uint8_t pos_high[256];                     // by the next 8 bits: upper 6 position bits
    uint8_t pos_len[256];                      // and the length of their code
};

[[nodiscard]] lhd_decoder_t* lzh_dynamic_create(uint64_t target, host_ctx_t* ctx);
void lzh_dynamic_free(lhd_decoder_t* d, host_ctx_t* ctx);
[[nodiscard]] PumpStatus lzh_dynamic_decode(lhd_decoder_t* d, lz_input_t* in);
