// Quantum decoder: the arithmetic-coded LZ77 method of cabinet folders. One
// call turns the stored bytes of one cabinet data block into that block's
// bytes, appended to a history window the cabinet reader owns; the models and
// the window carry over from block to block within a folder, the arithmetic
// decoder restarts at every block.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"
#include "util/window.h"

enum : uint32_t { QTM_MIN_WINDOW_BITS = 10, QTM_MAX_WINDOW_BITS = 21 };

// An adaptive frequency model: records sorted so that cumulative frequencies
// fall; the record after the last has frequency 0, record 0's is the total.
struct qtm_model_t {
    uint32_t shifts_left;
    uint32_t entries;
    struct {
        uint16_t symbol;
        uint16_t cumfreq;
    } rec[65];
};

struct qtm_state_t {
    // Selector, four literal models (0-63, 64-127, 128-191, 192-255), the
    // position models of 3-byte, 4-byte and longer matches, and the length
    // model of longer matches.
    qtm_model_t selector;
    qtm_model_t literal[4];
    qtm_model_t pos3, pos4, pos5;
    qtm_model_t length;

    // Arithmetic decoder registers (16-bit values).
    uint32_t low, high, code;

    // Input of the current block; end is one past its last byte.
    const uint8_t* in_start;
    const uint8_t* in_cursor;
    const uint8_t* in_end;

    uint32_t bitbuf;  // valid bits at the top
    uint32_t bitcount;
    uint32_t window_bits;
    uint32_t window_size;  // 2^window_bits: the farthest a match may reach
    win_t* window;
    uint64_t produced;     // bytes produced by the last call
    uint64_t stream_pos;   // bytes decoded since the last reset
    host_ctx_t* ctx;
};

// Allocates a state for window bits 10 to 21 tied to window; null for other
// bits, a missing argument or no memory.
[[nodiscard]] qtm_state_t* qtm_create(uint32_t window_bits, win_t* window, host_ctx_t* ctx);
void qtm_free(qtm_state_t* s, host_ctx_t* ctx);
// Gives every model its initial entries again (start of a folder).
void qtm_reset(qtm_state_t* s);
// Empties the bit buffer (before each block, which starts a fresh input).
void qtm_reset_bits(qtm_state_t* s);
// Decodes at least n bytes from the input into the window (a last match may
// run past n); produced holds the count. Ok; BadData for a match beyond the
// window or before the stream; Misuse when the window has no buffer.
[[nodiscard]] PumpStatus qtm_decode(qtm_state_t* s, uint32_t n);
