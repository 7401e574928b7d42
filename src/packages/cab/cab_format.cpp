// The cabinet's row of the format table and its per-handle state.
#include "core/formats.h"
#include "abi.h"
#include "packages/cab/cab.h"
#include "packages/cab/cab_codecs.h"

namespace {

template <class T>
void release(T*& p, host_ctx_t* ctx) {
    if (p) host_free(p, ctx);
    p = nullptr;
}

}  // namespace

cab_state_t* cab_create(host_ctx_t* ctx) {
    auto* s = static_cast<cab_state_t*>(host_calloc(1, sizeof(cab_state_t), ctx));
    if (!s) return nullptr;
    s->ctx = ctx;
    // Index 0 is a real folder: left at zero, extract_member would take folder 0 as already
    // entered and skip enter_folder.
    s->current_folder = CAB_NO_FOLDER;
    s->damaged_from = UINT64_MAX;
    return s;
}

// Keeps the state itself and its codecs; cab_extract takes the null folders left here as not yet
// parsed.
void cab_free_lists(cab_state_t* s) {
    host_ctx_t* ctx = s->ctx;
    win_free(&s->decoder_window, ctx);
    win_free(&s->copy_window, ctx);
    release(s->block_buffer, ctx);
    // Each folder owns its block list, so the lists go before the array that points to them.
    for (uint32_t i = 0; s->folders && i < s->folder_count; ++i) release(s->folders[i].blocks, ctx);
    release(s->folders, ctx);
    s->folder_count = 0;
    s->current_folder = CAB_NO_FOLDER;
}

void cab_close(cab_state_t* s, host_ctx_t* ctx) {
    if (!s) return;
    cab_codecs_free(s, ctx);
    // cab_free_lists frees through s->ctx, so the caller's context must be in place first.
    s->ctx = ctx;
    cab_free_lists(s);
    host_free(s, ctx);
}

namespace {

int cab_format_create(arc_handle_t* h) {
    cab_state_t* s = cab_create(&h->ctx);
    if (!s) return ARCERR_NO_MEMORY;
    h->state = s;
    return ARCERR_OK;
}

void cab_format_free(arc_handle_t* h) {
    cab_close(static_cast<cab_state_t*>(h->state), &h->ctx);
    // With state null, a second free does nothing and cab_extract answers ARCERR_BAD_HANDLE.
    h->state = nullptr;
}

}  // namespace

const arc_format_t arc_format_cab = {
    .create = cab_format_create,
    .free = cab_format_free,
    .next_entry = cab_next_entry,
    .extract = cab_extract,
};
