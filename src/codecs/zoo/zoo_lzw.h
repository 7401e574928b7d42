// ZOO method 1: LZW with codes of 9 to 13 bits packed least significant bit
// first. Code 256 clears the table (the next code is a plain byte), 257 ends
// the stream; new strings take codes from 258 on, the width growing by one
// bit each time the next code reaches a power of two. The stream must clear
// before the 8,192 codes are used up.
#pragma once

#include <cstdint>

#include "codecs/lzh/lz_frame.h"
#include "host/host_ctx.h"

enum : uint32_t {
    ZOO_LZW_CODES = 8192,
    ZOO_LZW_STACK = 2000,  // the longest string the table may spell out
};

struct zoo_lzw_t {
    lz_output_t out;
    uint32_t acc;      // input bits not yet used, lowest next
    uint32_t nacc;
    uint32_t width;
    uint32_t limit;    // 1 << width
    uint32_t next;     // first free code
    uint32_t prev;     // previous code
    uint8_t first;     // first byte of the previous string
    uint8_t cleared;   // the next code is a plain byte
    uint8_t ended;
    uint32_t sp;       // bytes on the stack, to be written last first
    uint8_t stack[ZOO_LZW_STACK];
    uint16_t prefix[ZOO_LZW_CODES];
    uint8_t suffix[ZOO_LZW_CODES];
};

[[nodiscard]] zoo_lzw_t* zoo_lzw_create(host_ctx_t* ctx);
void zoo_lzw_free(zoo_lzw_t* d, host_ctx_t* ctx);
// BadData for a code the table does not hold, a full table or a string too
// long; Truncated when the input ends before the end code.
[[nodiscard]] PumpStatus zoo_lzw_decode(zoo_lzw_t* d, lz_input_t* in);
