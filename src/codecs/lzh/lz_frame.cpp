/*
 * Sets up and releases a decoder's output window; the fill bytes serve as history for matches that
 * reach before the first decoded byte.
 */
#include "codecs/lzh/lz_frame.h"

#include <cstring>

bool lz_output_create(lz_output_t* o, uint32_t size, uint8_t fill, uint64_t target, host_ctx_t* ctx) {
    std::memset(o, 0, sizeof *o);
    if (win_init(&o->win, size, ctx) != WIN_OK) return false;
    if (fill) std::memset(o->win.data, fill, size);
    o->target = target;
    return true;
}

void lz_output_free(lz_output_t* o, host_ctx_t* ctx) {
    if (o->win.data) win_free(&o->win, ctx);
}
