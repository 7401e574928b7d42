// A streaming base64 decoder in the manner of a zlib stream record: the caller
// points it at an input and an output buffer, calls b64_decode and reads back
// how far each was used. Up to three symbols of an unfinished group are carried
// into the next call, so the input may be split anywhere. Bytes outside the
// alphabet (line ends, blanks, anything else) are skipped, and noted in the
// state (foreign_seen, line breaks and closing blanks apart). The data ends at
// '=' padding; with the pad-line option (armoured text), a '=' at the start of
// a line ends it as well.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "codecs/symbol64.h"
#include "host/host_ctx.h"

// The alphabet, A-Z a-z 0-9 + / with values 0 to 63; every other byte
// (0x80 and above included) is B64_NOT_SYMBOL. Every base64 reader and test
// in the module looks symbols up here.
enum : uint8_t { B64_NOT_SYMBOL = SYMBOL64_NONE };
inline constexpr symbol64_table_t b64_alphabet =
    symbol64_table("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
static_assert(symbol64_count(b64_alphabet) == 64);
inline uint8_t b64_symbol_value(uint8_t c) { return b64_alphabet.value[c]; }

struct b64_state_t {
    uint8_t group[3];    // carried symbols, the input characters themselves
    uint32_t carried;    // 0..3
    uint32_t pad_line;   // 1: a '=' at a line start ends the data
    uint8_t pad_seen;    // a first '=' after two symbols
    uint8_t line_start;  // the last non-symbol byte was CR or LF
    // A byte was skipped that is no symbol, no line break and no '=' that
    // pads: MIME skips such bytes, the strict forms (a base64 file, a
    // begin-base64 block) count them as damage.
    uint8_t foreign_seen;
    // Blanks (space, tab) were skipped since the last symbol: foreign once a
    // symbol or '=' follows, but blanks that close the text are none.
    uint8_t blank_pending;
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

// Allocates a zeroed stream and state through ctx: Ok, Misuse for a null
// argument, NoMemory (and *out null) when an allocation fails.
[[nodiscard]] PumpStatus b64_create(b64_stream_t** out, host_ctx_t* ctx);
// Sets the pad-line option (0 or 1): Ok, Misuse otherwise or for null.
[[nodiscard]] PumpStatus b64_set_pad_line_end(b64_stream_t* s, uint32_t value);
// Decodes from next_in to next_out, advancing both. Stops before consuming a
// byte when the output is full. Ok when it stopped on a group boundary;
// NeedsInput when 1 to 3 symbols are carried (the input was used up or the
// output filled inside a group: the data cannot end here); End when padding
// ended the data; Stalled, doing nothing, when next_in or next_out is null;
// Misuse for a null stream.
[[nodiscard]] PumpStatus b64_decode(b64_stream_t* s);
// Whether a b64_decode answer stops the decoding: a refused call or missing
// buffers.
constexpr bool b64_failed(PumpStatus s) { return pump_failed(s) || s == PumpStatus::Stalled; }
void b64_free(b64_stream_t* s, host_ctx_t* ctx);

// How many of p[0..n) are line ends and blanks (CR, LF, space, tab). Behind
// the padding that ended the data they close the text (base64 and Python end
// their output with a line end there) and belong to no stream after it.
uint64_t b64_closing_blanks(const uint8_t* p, uint64_t n);
