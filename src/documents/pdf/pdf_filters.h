// The decoder state of each kind of filter node: made when the chain is
// built, freed with it. The decoders themselves (buffer in, buffer out) live
// in codecs/pdf; Flate runs through the zlib adapter.
#pragma once

#include "codecs/pdf/pdf_decoders.h"
#include "codecs/zlib_pump.h"
#include "documents/pdf/pdf_codes.h"
#include "host/host_ctx.h"

// Each answers 0 with a fresh state in *out, or ARCERR_NO_MEMORY; Flate also
// ARCERR_BAD_DATA when zlib refuses to start.
[[nodiscard]] int pdf_ahx_create(pdf_ahx_t** out, host_ctx_t* ctx);
[[nodiscard]] int pdf_a85_create(pdf_a85_t** out, host_ctx_t* ctx);
[[nodiscard]] int pdf_rl_create(pdf_rl_t** out, host_ctx_t* ctx);
[[nodiscard]] int pdf_flate_create(ZlibPump** out, host_ctx_t* ctx);
// Each takes null.
void pdf_ahx_free(pdf_ahx_t* s, host_ctx_t* ctx);
void pdf_a85_free(pdf_a85_t* s, host_ctx_t* ctx);
void pdf_rl_free(pdf_rl_t* s, host_ctx_t* ctx);
void pdf_flate_free(ZlibPump* z, host_ctx_t* ctx);
