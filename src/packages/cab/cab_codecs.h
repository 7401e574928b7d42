// The cabinet reader's side of its three codecs: setting one up when a folder
// is entered, and decoding one data block (whose stored bytes are in the
// block buffer) into pending output. Each answers an ARCERR_ code.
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

int cab_mszip_setup(cab_state_t* s);
int cab_mszip_block(cab_state_t* s, const cab_block_t* block, uint32_t stored);
int cab_quantum_setup(cab_state_t* s, const cab_folder_t* folder);
int cab_quantum_block(cab_state_t* s, const cab_block_t* block, uint32_t stored);
int cab_lzx_setup(cab_state_t* s, const cab_folder_t* folder);
int cab_lzx_block(cab_state_t* s, const cab_block_t* block, uint32_t stored);

void cab_mszip_free(mszip_state_t* m, host_ctx_t* ctx);

// The codecs' statuses as the cabinet reports them.
int cab_map_error(PumpStatus codec_status);
