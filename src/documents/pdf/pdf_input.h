// The input window: one 64 KiB window through which a document is read (or
// the same window over a buffer, a decoded object stream), and byte access
// at file offsets through it.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_codes.h"
#include "host/host_ctx.h"

struct pdf_input_t {
    host_file_t* file;  // null for a memory window
    host_ctx_t* ctx;
    uint64_t size;
    uint64_t start;     // file offset of buf[0]
    uint32_t valid;
    uint32_t capacity;
    uint8_t* buf;
    // Set where a parse through the window stops at the nesting limit
    // (PDF_MAX_DEPTH), which answers ARCERR_BAD_DATA as a syntax error does:
    // a caller that treats the two apart clears it before the parse and
    // reads it after.
    bool too_deep;
};

enum : uint32_t { PDF_WINDOW = 65536 };

// A window over f, of size bytes when size_known (the host told it); a file
// whose size the host could not tell holds nothing to read, since a document
// is read from its end.
[[nodiscard]] int pdf_input_open(pdf_input_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
// Takes over buf (allocated through ctx).
[[nodiscard]] int pdf_input_open_memory(pdf_input_t** out, uint8_t* buf, uint64_t len, host_ctx_t* ctx);
void pdf_input_close(pdf_input_t** in, host_ctx_t* ctx);
[[nodiscard]] int pdf_input_fill(pdf_input_t* in, uint64_t offset);
[[nodiscard]] int pdf_input_at(const uint8_t** p, uint32_t* count, uint64_t offset, pdf_input_t* in);
// Copies up to n bytes from offset into buf, as far as the data goes: the
// count copied.
uint64_t pdf_input_copy(uint8_t* buf, uint64_t n, uint64_t offset, pdf_input_t* in);

// One byte at an offset: ARCERR_OK, or ARCERR_READ past the end.
[[nodiscard]] int pdf_byte_slow(pdf_input_t* in, uint64_t off, uint8_t* c);
inline int pdf_byte(pdf_input_t* in, uint64_t off, uint8_t* c) {
    if (off >= in->start && off < in->start + in->valid) {
        *c = in->buf[off - in->start];
        return ARCERR_OK;
    }
    return pdf_byte_slow(in, off, c);
}
// At least want bytes at off in the window (fewer near the end of the data);
// *p and *count as pdf_input_at.
[[nodiscard]] int pdf_input_want(const uint8_t** p, uint32_t* count, uint64_t off, uint32_t want, pdf_input_t* in);
// Whether the bytes at off equal text.
bool pdf_match(pdf_input_t* in, uint64_t off, const char* text, uint32_t n);
