// The cabinet reader's side of its three codecs, one shape for each: setting
// it up when a folder is entered, and decoding one data block (whose stored
// bytes are in the block buffer) into pending output. Each answers an ARCERR_
// code.
//
// A setup checks the folder's parameters, drops the decoder the state holds
// when it does not fit the folder, makes one when there is none, and starts
// it over for the folder's first block.
//
// After a block, s->pending holds the bytes it produced; they start at
// s->pending_ptr when the codec hands out a buffer (MSZIP its own; LZX its
// frame, which lies in its output buffer or in the decoder window), or at
// index s->pending_pos of the decoder window when s->pending_ptr is null
// (Quantum).
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "packages/cab/cab.h"

struct cab_codec_t {
    int (*setup)(cab_state_t* s, const cab_folder_t* folder);
    int (*block)(cab_state_t* s, const cab_block_t* block, uint32_t stored);
};

// The codec of a compressed method: CAB_MSZIP, CAB_QUANTUM or CAB_LZX.
const cab_codec_t& cab_codec_of(uint32_t method);

// Frees the three decoders' states the cabinet state holds.
void cab_codecs_free(cab_state_t* s, host_ctx_t* ctx);

// MSZIP's side (cab_mszip.cpp).
[[nodiscard]] int cab_mszip_setup(cab_state_t* s, const cab_folder_t* folder);
[[nodiscard]] int cab_mszip_block(cab_state_t* s, const cab_block_t* block, uint32_t stored);
void cab_mszip_free(mszip_state_t* m, host_ctx_t* ctx);
