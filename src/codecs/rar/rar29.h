// The RAR 2.9 decoder (archives of format 1.5 to 4.x whose entries name
// unpack version 29 to 36). The packed data is a run of blocks of two kinds:
//
//   LZ blocks    Huffman-coded literals and matches over a 4 MiB window, with
//                four recent distances, and commands that attach a filter
//                program (rar_vm.h) to a range of the output
//   PPMd blocks  bytes coded with the PPMd variant H context model (the LZMA
//                SDK's Ppmd7 with the original range coder), where an escape
//                byte introduces matches, filter programs and block ends
//
// A block header opens the data and may recur: one bit chooses the kind; an
// LZ header carries the code lengths of four alphabets as deltas of the
// previous ones, a PPMd header the model's order and memory.
//
// The decoder pulls packed bytes through the caller's read function and hands
// the bytes of the entry being extracted to its write function. Its window,
// tables, model and filter programs outlive one entry: a solid entry goes on
// from where the previous entry of the run left them, and an entry decoded
// only to catch a solid run up writes nothing.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "codecs/rar/rar_bits.h"
#include "host/host_ctx.h"

struct rar_decoder_t;

// A decoder; null without memory.
rar_decoder_t* rar29_create(host_ctx_t* ctx);
void rar29_free(rar_decoder_t* s, host_ctx_t* ctx);

// Decodes one entry of `unpacked` bytes. solid: go on from the previous
// entry; target: hand the bytes to io->write (else they only build up the
// history). Answers Ok (also when the packed data ends before the entry's
// bytes do: the caller compares *written with the size), InputFailed, BadData
// for damaged tables, PPMd data or filter code (the bytes decoded until then
// are written first), NoMemory, or OutputFailed when io->write refused.
// *written receives the bytes of the entry decoded (for the target: handed
// out), never more than `unpacked`: a caller tells by it whether the entry
// decoded whole.
[[nodiscard]] PumpStatus rar_unpack29(rar_decoder_t* s, const rar_io_t* io, uint64_t unpacked, int solid, int target,
                               uint64_t* written);
