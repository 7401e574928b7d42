// Characters and tokens of PDF text, read at offsets through the input
// window.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_input.h"

inline bool pdf_is_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool pdf_is_delim(uint8_t c) {
    return pdf_is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}';
}
inline bool pdf_is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
[[nodiscard]] int pdf_hex_value(uint8_t c);  // -1 when not a hex digit

// The longest name token kept, and the deepest nesting of values.
enum : uint32_t { PDF_MAX_DEPTH = 1023, PDF_NAME_MAX = 128 };

struct pdf_ref_t {
    uint64_t num;
    uint16_t gen;
};

[[nodiscard]] int pdf_read_char(pdf_input_t* in, uint64_t* off, uint8_t* c);
[[nodiscard]] int pdf_skip_space(pdf_input_t* in, uint64_t* off);
[[nodiscard]] int pdf_skip_line(pdf_input_t* in, uint64_t* off);
[[nodiscard]] int pdf_skip_token(pdf_input_t* in, uint64_t* off);
[[nodiscard]] int pdf_read_name(pdf_input_t* in, uint64_t* off, char name[128]);
[[nodiscard]] int pdf_read_int(pdf_input_t* in, uint64_t* off, uint32_t* v, bool* negative);
[[nodiscard]] int pdf_read_obj_ref(pdf_input_t* in, uint64_t* off, pdf_ref_t* ref, bool* is_obj);
