// ARJ method 4: LZ77 over a 26,624-byte window with codes made of unary
// prefixes instead of Huffman tables.
//
//   length: up to 7 one bits (stopped by a zero bit, which is not there after
//           the seventh), then as many plain bits; value = 2^ones - 1 + bits.
//           0 is a literal (8 bits follow), else a match of value + 2 bytes.
//   distance - 1: up to 4 one bits (stopped by a zero bit) choose 9 to 13
//           plain bits on top of the bases 0, 512, 1,536, 3,584, 7,680.
#pragma once

#include <cstdint>

#include "codecs/lzh/lz_frame.h"
#include "codecs/lzh/msb_bits.h"
#include "host/host_ctx.h"

enum : uint32_t { ARJ_WINDOW_SIZE = 26624 };

struct arj_fast_t {
    lzh_bits_t in;
    lz_output_t out;
};

[[nodiscard]] arj_fast_t* arj_fast_create(uint64_t target, host_ctx_t* ctx);
void arj_fast_free(arj_fast_t* d, host_ctx_t* ctx);
[[nodiscard]] PumpStatus arj_fast_decode(arj_fast_t* d, lz_input_t* in);
