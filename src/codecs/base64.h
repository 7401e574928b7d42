// A streaming base64 decoder in the manner of a zlib stream record: the caller
// points it at an input and an output buffer, calls b64_decode and reads back
// how far each was used. Up to three symbols of an unfinished group are carried
// into the next call, so the input may be split anywhere. Bytes outside the
// alphabet (line ends, blanks, anything else) are skipped. The data ends at
// '=' padding; with the pad-line option (armoured text), a '=' at the start of
// a line ends it as well.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// Results of the b64_ functions.
enum : int {
    B64_OK = 0,         // stopped on a group boundary
    B64_END = 1,        // padding ended the data
    B64_PARTIAL = 2,    // 1 to 3 symbols carried (input used up or output full)
    B64_BAD_ARG = 3,
    B64_NO_MEMORY = 6,
    B64_NO_BUFFER = 7,  // next_in or next_out is null
};

// The alphabet, A-Z a-z 0-9 + / with values 0 to 63; every other byte
// (0x80 and above included) is B64_NOT_SYMBOL. Every base64 reader and test
// in the module looks symbols up here.
enum : uint8_t { B64_NOT_SYMBOL = 255 };
struct b64_alphabet_t {
    uint8_t value[256];
};
constexpr b64_alphabet_t b64_make_alphabet() {
    b64_alphabet_t t{};
    for (auto& v : t.value) v = B64_NOT_SYMBOL;
    const char* symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i) t.value[static_cast<uint8_t>(symbols[i])] = i;
    return t;
}
inline constexpr b64_alphabet_t b64_alphabet = b64_make_alphabet();
inline uint8_t b64_symbol_value(uint8_t c) { return b64_alphabet.value[c]; }

struct b64_state_t {
    uint8_t group[3];    // carried symbols, the input characters themselves
    uint32_t carried;    // 0..3
    uint32_t pad_line;   // 1: a '=' at a line start ends the data
    uint8_t pad_seen;    // a first '=' after two symbols
    uint8_t line_start;  // the last non-symbol byte was CR or LF
};

struct b64_stream_t {
    const uint8_t* next_in;
    uint64_t avail_in;
    uint64_t total_in;
    uint8_t* next_out;
    uint64_t avail_out;
    uint64_t total_out;
    b64_state_t* state;
};

// Allocates a zeroed stream and state through ctx. B64_BAD_ARG for a null
// argument, B64_NO_MEMORY (and *out null) when an allocation fails.
[[nodiscard]] int b64_create(b64_stream_t** out, host_ctx_t* ctx);
// Sets the pad-line option (0 or 1); B64_BAD_ARG otherwise or for null.
[[nodiscard]] int b64_set_pad_line_end(b64_stream_t* s, uint32_t value);
// Decodes from next_in to next_out, advancing both. Stops before consuming a
// byte when the output is full.
[[nodiscard]] int b64_decode(b64_stream_t* s);
void b64_destroy(b64_stream_t* s, host_ctx_t* ctx);
