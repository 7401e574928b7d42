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

// The predictors that undo Flate's pre-filtering: TIFF predictor 2 (each
// component stored as its difference from the pixel before) and the PNG
// predictors 10 to 15 (each row starts with its filter type). A row holds
// Columns pixels of Colors components of BitsPerComponent bits, padded to a
// whole byte.
enum : uint32_t {
    PDF_PREDICTOR_NONE = 1,
    PDF_PREDICTOR_TIFF = 2,
    PDF_PREDICTOR_PNG_FIRST = 10,
    PDF_PREDICTOR_PNG_LAST = 15,
};
// A row above this many bytes is refused: it is held whole before any of it
// is handed on (16 MiB: a 16-bit RGBA image 2 million pixels wide).
constexpr uint64_t PDF_PREDICTOR_MAX_ROW = uint64_t{1} << 24;

struct pdf_predictor_t {
    host_ctx_t* ctx;
    uint32_t predictor;
    uint32_t bits;     // per component: 1, 2, 4, 8 or 16
    uint32_t colors;
    uint32_t columns;
    uint32_t bpp;      // PNG: bytes per pixel, at least 1
    uint32_t head;     // 1 for PNG's type byte, 0 for TIFF
    uint64_t rows;
    uint32_t row_len;  // bytes of a whole row, the type byte included
    uint32_t row_end;  // of the row being emitted: row_len, or less for a cut one
    uint32_t filled;   // bytes of the current row read so far, or emitted
    uint32_t cap;      // bytes the two row buffers hold
    uint8_t* cur;
    uint8_t* prev;
    uint8_t emitting;
    uint8_t cut;       // the data ended inside a row
};
// Ok; BadHeader for parameters that describe no row (a predictor other than
// 2 or 10 to 15, BitsPerComponent other than 1, 2, 4, 8 or 16, Colors or
// Columns 0); MemoryLimit for a row above PDF_PREDICTOR_MAX_ROW; NoMemory.
[[nodiscard]] PumpStatus pdf_predictor_create(pdf_predictor_t** out, uint32_t predictor, uint32_t colors, uint32_t bits,
                         uint32_t columns, host_ctx_t* ctx);
void pdf_predictor_free(pdf_predictor_t* p, host_ctx_t* ctx);
// last: no input follows. Ok; End once the last input ended inside a row,
// whose bytes were handed on (p->cut); BadData for a PNG row type above 4;
// NoMemory.
[[nodiscard]] PumpStatus pdf_predictor_decode(pdf_predictor_t* p, pdf_codec_io_t* io, bool last);
