// BinHex 4.0 decoder: buffer in, buffer out.
//
// Two layers. The 6-bit layer maps each character of a 64-character alphabet
// ('!' to 'r' with gaps) to 6 bits, four characters to three bytes, most
// significant bits first; CR and LF are ignored; ':' (the end mark), any
// character outside the alphabet, or the end of the input ends the data, and
// a group cut short after two or three characters still gives one or two
// bytes. The run-length layer then expands 0x90 n: n = 0 is a literal 0x90,
// n > 0 makes the run of the byte before the marker n bytes long in all
// (n - 1 further copies; n = 1 adds none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/pump_status.h"

struct hqx_decoder_t {
    uint32_t acc;       // bits of the characters of the current group
    uint8_t chars;      // characters in acc (0..3)
    uint8_t bytes[3];   // bytes of the last group not yet passed on
    uint8_t next, have; // bytes[next..have) are pending
    uint8_t ended;      // the end of the data was met
    uint8_t marker;     // a 0x90 waits for its count byte
    uint8_t last;       // the byte a run repeats
    uint32_t repeat;    // copies of last still to deliver
};

void hqx_reset(hqx_decoder_t* d);

// Decodes from in[0..n) into out[0..cap). final: no input follows this call
// (its end ends the data). *used and *made tell how much was taken and made.
// NeedsInput when every input byte was taken and the data goes on,
// NeedsOutput when the output is full, End when the data ended (nothing more
// will come out).
[[nodiscard]] PumpStatus hqx_decode(hqx_decoder_t* d, const uint8_t* in, size_t n, size_t* used, uint8_t* out,
                                    size_t cap, size_t* made, bool final);

// CRC-16 with polynomial 0x1021, most significant bit first, no inversion
// (CRC-16/XMODEM): what BinHex stores after its header and each fork.
uint16_t hqx_crc16_update(uint16_t crc, const uint8_t* p, size_t n);
