// The RAR 5.0 decoder (format 5.0 archives, algorithm version 0): LZ77 over
// a power-of-two window of 256 KiB to 64 MiB, Huffman-coded with tables that
// each compressed block may replace, and filters (delta, x86, ARM, audio,
// RGB, Itanium) applied to ranges of the output before they are written.
//
//   block header  byte-aligned: flags (bits 0-2 valid bits of the last byte
//                 - 1, bits 3-4 bytes of the size - 1, 0x40 last block of
//                 the entry, 0x80 tables follow), check byte (0x5A xor the
//                 flags and the size bytes), block size (1 to 3 bytes, low
//                 first)
//   tables        20 four-bit lengths of the bit-length code, then 430 code
//                 lengths (literals and commands 306, distance slots 64, low
//                 distance bits 16, lengths 44) with runs for repeats and zeros
//
// As the RAR 2.9 decoder, it pulls packed bytes through the caller's read
// function, keeps its window and tables for the next entry of a solid run,
// and writes only the entry being extracted.
#pragma once

#include <cstdint>

#include "codecs/rar/rar_bits.h"
#include "host/host_ctx.h"

struct rar50_state_t;

enum : uint64_t {
    RAR50_MIN_WINDOW = 0x40000,
    RAR50_MAX_WINDOW = 0x4100000,      // larger dictionaries: ARCERR_UNSUPPORTED_SPECIAL
    RAR50_BAD_DICTIONARY = 0x10000FFFFull,  // above this no archive can mean it: ARCERR_BAD_HEADER
};

rar50_state_t* rar50_create(host_ctx_t* ctx);
void rar50_free(rar50_state_t* s, host_ctx_t* ctx);

// Decodes one entry. unpacked: its size, UINT64_MAX when unknown (the data
// ends with its last block). dictionary: as the header gives it (0:
// ARCERR_BAD_HEADER). Answers 0 (also when the packed data ends early: the
// caller compares *written with the size), ARCERR_BAD_DATA for a damaged
// block header, table or filter (what decoded is written first),
// ARCERR_UNSUPPORTED_SPECIAL, ARCERR_NO_MEMORY, ARCERR_READ or io->write's
// failure. *written receives the bytes of the entry decoded (for the target:
// handed out), never more than `unpacked`.
[[nodiscard]] int rar50_decode(rar50_state_t* s, const rar_io_t* io, uint64_t unpacked, uint64_t dictionary, int solid,
                               int target, uint64_t* written);
