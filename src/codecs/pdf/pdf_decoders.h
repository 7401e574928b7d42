// The stream filters of PDF documents that zlib does not cover: ASCIIHex,
// ASCII85 and RunLength decoding, and the PNG row predictors that undo
// Flate's pre-filtering. Each decoder runs on a buffer pair, keeps its
// position between calls (a group, a run or a row may span calls) and stops
// when the input or the output space runs out.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"

struct pdf_codec_io_t {
    const uint8_t* in;
    uint32_t in_len;
    uint8_t* out;
    uint32_t out_len;  // space left
};

// Each decoder answers Ok when the input or the output space ran out, End
// once the data's end marker is met, BadData for a byte the coding forbids.
struct pdf_ahx_t {
    uint8_t pending;  // a first digit waits for its pair
    uint8_t digit;
};
[[nodiscard]] PumpStatus pdf_ahx_decode(pdf_ahx_t* s, pdf_codec_io_t* io);

struct pdf_a85_t {
    uint32_t value;
    uint32_t digits;
    uint64_t produced;
};
[[nodiscard]] PumpStatus pdf_a85_decode(pdf_a85_t* s, pdf_codec_io_t* io);

struct pdf_rl_t {
    uint8_t phase;  // 0 length byte, 1 literal bytes, 2 repeat
    uint8_t byte;
    uint8_t need_byte;
    uint32_t left;
};
// last: no input follows; the data ends where it runs out with room left.
[[nodiscard]] PumpStatus pdf_rl_decode(pdf_rl_t* s, pdf_codec_io_t* io, bool last);

// PNG predictors 10 to 15: each row starts with its filter type.
struct pdf_predictor_t {
    uint32_t columns;
    uint32_t bpp;
    uint32_t predictor;
    uint64_t rows;
    uint32_t row_len;
    uint32_t filled;   // bytes of the current row read so far, or emitted
    uint8_t* cur;
    uint8_t* prev;
    uint8_t emitting;
};
// Ok; MemoryLimit for a row above 4096 bytes; Misuse for Columns 0 or a pixel
// wider than the row; NoMemory.
[[nodiscard]] PumpStatus pdf_predictor_create(pdf_predictor_t** out, uint32_t predictor, uint32_t colors, uint32_t bits,
                         uint32_t columns, host_ctx_t* ctx);
void pdf_predictor_free(pdf_predictor_t* p, host_ctx_t* ctx);
// Ok, or Unsupported for a row type above 4.
[[nodiscard]] PumpStatus pdf_predictor_decode(pdf_predictor_t* p, pdf_codec_io_t* io);
