// The RAR row of the format table and the per-handle state.
#include <cstring>

#include "archives/rar/rar.h"
#include "core/formats.h"
#include "codecs/rar/rar20.h"
#include "codecs/rar/rar29.h"
#include "codecs/rar/rar50.h"
#include "abi.h"

// Makes, rewinds and frees the state behind one RAR handle, and puts the RAR entry points in a
// format row. Creation goes through the row's create function, which keeps the state in the
// handle, and its free function clears that pointer again. The state starts zeroed, so decoders
// and buffers are null until something makes them.
rar_state_t* rar_create(host_ctx_t* ctx, progress_t* progress, uint32_t* err) {
    if (!ctx) return nullptr;
    auto* s = static_cast<rar_state_t*>(host_calloc(1, sizeof(rar_state_t), ctx));
    if (!s) {
        if (err) *err = ARCERR_NO_MEMORY;
        return nullptr;
    }
    s->ctx = ctx;
    s->progress = progress;
    s->first_extraction = 1;
    s->at_end = 0;
    s->solid_position = RAR_NO_SOLID_POSITION;
    // No entry decoded yet: a solid entry has no window to go on from.
    s->window_lost = 1;
    return s;
}

// Rewinds the position fields only; decoders, buffers and window_lost keep their values.
void rar_reset(rar_state_t* s) {
    if (!s) return;
    s->first_extraction = 1;
    s->at_end = 0;
    s->solid_position = RAR_NO_SOLID_POSITION;
}

// The state itself goes last, since the pointers to everything else are read from it.
void rar_free(rar_state_t* s, host_ctx_t* ctx) {
    if (!s || !ctx) return;
    rar20_free(s->rar20, ctx);
    rar29_free(s->rar29, ctx);
    rar50_free(s->rar50, ctx);
    if (s->wide_name) host_free(s->wide_name, ctx);
    if (s->header_buffer) host_free(s->header_buffer, ctx);
    host_free(s, ctx);
}

namespace {

int rar_format_create(arc_handle_t* h) {
    uint32_t err = ARCERR_NO_MEMORY;
    rar_state_t* s = rar_create(&h->ctx, &h->ctx.progress, &err);
    if (!s) return static_cast<int>(err);
    h->state = s;
    return ARCERR_OK;
}

void rar_format_free(arc_handle_t* h) {
    rar_free(static_cast<rar_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

}  // namespace

const arc_format_t arc_format_rar = {
    .create = rar_format_create,
    .free = rar_format_free,
    .next_entry = rar_next_entry,
    .extract = rar_extract,
};
