// PPMd as the LZMA SDK decodes it, the one place that names its Ppmd7 and
// Ppmd8: variant H (7-Zip's coder with the 7z range coder, RAR 2.9's blocks
// with RAR's own) and variant I revision 1 (ZIP method 98). The model's
// memory comes from the host.
//
// The compressed bytes come from a window of the caller's memory, read in
// place (a byte there costs the decoder no call), and when it is used up from
// more(arg, window), which answers the next byte and may point the window at
// the bytes after it. What follows the end of the caller's input (zeros,
// counted or not) is the caller's to say; a caller that must know where the
// decoder stands after each symbol leaves the window empty and answers one
// byte a call.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct PpmdWindow {
    const uint8_t* next;
    const uint8_t* end;
};
using PpmdMoreFn = uint8_t (*)(void* arg, PpmdWindow* w);

// ---- Variant H -----------------------------------------------------------------

// The SDK's model record with its byte source and allocator; only the
// adapter looks inside (lzma_sdk_ppmd.cpp checks that they fit).
struct PpmdH {
    alignas(8) unsigned char sdk[19040];
};

// Makes an empty model (no memory yet) that reads its bytes from the window
// *w (kept by the caller, as long as the model) and more(arg, w), and takes
// its memory from ctx.
void ppmd_h_create(PpmdH* m, PpmdWindow* w, PpmdMoreFn more, void* arg, host_ctx_t* ctx);
// Gives the model `bytes` of memory (memory of another size is let go
// first); false without it.
[[nodiscard]] bool ppmd_h_alloc(PpmdH* m, uint32_t bytes);
// Lets the memory go; harmless on a model without any.
void ppmd_h_free(PpmdH* m);
// Starts the model afresh with this maximum order (2 to 64).
void ppmd_h_reset(PpmdH* m, uint32_t order);
// Starts 7-Zip's range decoder (reads its first bytes); false when they are
// no valid start.
bool ppmd_h_start_7z(PpmdH* m);
// The next symbol through 7-Zip's range coder: a byte, -1 for the end mark,
// below -1 for damaged data.
int ppmd_h_decode_7z(PpmdH* m);
// The same through RAR's range coder.
bool ppmd_h_start_rar(PpmdH* m);
int ppmd_h_decode_rar(PpmdH* m);
// Whether the model has met the end of its memory since ppmd_h_reset or the
// last call (it glued its free blocks or restarted): from there on a model
// smaller than the encoder's no longer decodes what the encoder coded.
bool ppmd_h_ran_out_of_memory(PpmdH* m);

// ---- Variant I revision 1 ----------------------------------------------------

struct PpmdI {
    alignas(8) unsigned char sdk[7464];
};

void ppmd_i_create(PpmdI* m, PpmdWindow* w, PpmdMoreFn more, void* arg, host_ctx_t* ctx);
[[nodiscard]] bool ppmd_i_alloc(PpmdI* m, uint32_t bytes);
void ppmd_i_free(PpmdI* m);
// Starts the range decoder; false on a bad first byte.
bool ppmd_i_start(PpmdI* m);
// Starts the model with its maximum order and restore method (0 restart,
// 1 cut off).
void ppmd_i_reset(PpmdI* m, uint32_t order, uint32_t restore);
// The next symbol: a byte, -1 for the end mark, below -1 for damaged data.
int ppmd_i_decode(PpmdI* m);
// The range decoder ended cleanly (its code value is 0).
bool ppmd_i_finished_ok(const PpmdI* m);
