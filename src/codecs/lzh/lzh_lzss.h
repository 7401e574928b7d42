// The LZSS decoders of LArc's methods in LZH archives: -lzs- (2 KiB window,
// bit flags, 11-bit positions, matches of 2 to 17 bytes) and -lz5- (4 KiB
// window with a preset history, flag bytes, 12-bit positions, matches of 3
// to 18 bytes). Match positions are absolute window indexes.
#pragma once

#include <cstdint>

#include "codecs/lzh/lz_frame.h"
#include "codecs/lzh/msb_bits.h"
#include "host/host_ctx.h"

struct lzss_decoder_t {
    lzh_bits_t in;
    lz_output_t out;
    uint8_t lz5;         // 1 -lz5-, 0 -lzs-
    uint32_t flags;      // -lz5-: the flag byte being used, lowest bit next
    uint32_t flags_left; // its bits not yet used
};

// variant 's' or '5'; null for another or without memory.
[[nodiscard]] lzss_decoder_t* lzh_lzss_create(char variant, uint64_t target, host_ctx_t* ctx);
void lzh_lzss_free(lzss_decoder_t* d, host_ctx_t* ctx);
[[nodiscard]] PumpStatus lzh_lzss_decode(lzss_decoder_t* d, lz_input_t* in);
