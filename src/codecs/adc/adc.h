// Apple Data Compression (ADC), the LZ77 coding of disk-image chunks. Each
// operation byte starts a literal run or a match:
//   0x80..0xFF  (op & 0x7F) + 1 literal bytes follow
//   0x40..0x7F  a match of (op & 0x3F) + 4 bytes; two bytes follow with its
//               offset, high byte first
//   0x00..0x3F  a match of ((op >> 2) & 0x0F) + 3 bytes; one byte follows with
//               the low 8 bits of a 10-bit offset whose high 2 bits are op & 3
// A match copies from offset + 1 bytes behind the output, byte by byte (so a
// match longer than its distance repeats a pattern). The stream has no end
// mark: it ends when the expected size has been produced.
//
// Resumable: the caller points the stream at input and output and calls
// adc_decode until it answers End; any cut of input or output is fine.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"
#include "util/window.h"

struct adc_state_t;

struct adc_stream_t {
    const uint8_t* next_in;
    uint64_t avail_in;
    uint8_t* next_out;
    uint64_t avail_out;
    adc_state_t* state;
};

// Prepares the stream for one run of expected_size output bytes: Ok, Misuse
// for a null argument, NoMemory.
[[nodiscard]] PumpStatus adc_create(adc_stream_t* s, uint64_t expected_size, host_ctx_t* ctx);
// Decodes as far as input and output allow: NeedsInput or NeedsOutput when
// one of them ran out, End once the expected size has been produced, Misuse
// for missing buffers. BadData for a bad match, a run past the expected size,
// or a call that finds no input (or no output room) where the call before it
// stopped for the same reason: the data ended before the expected size.
[[nodiscard]] PumpStatus adc_decode(adc_stream_t* s);
void adc_free(adc_stream_t* s, host_ctx_t* ctx);
