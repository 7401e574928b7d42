// A reader's operations: what the frame calls for one type. Each reader
// defines its arc_format_<name> object in its own folder with designated
// initialisers (`.next_entry = tar_next_entry`); slots it leaves out are
// null and mean "nothing to do". The object is named in its type's row
// (core/type_rows.h).
#pragma once

#include <cstdint>

#include "abi.h"
#include "core/handle.h"

struct arc_format_t {
    // The reader's state made at open (h->state; see core/handle.h); answers
    // an ARCERR_ code. Null: nothing is made at open (a lister may still
    // make h->state when a listing starts).
    int (*create)(arc_handle_t* h) = nullptr;
    // Frees what create and the lister left in h->state, clearing the
    // pointer. Runs at close, and after a failed open once the status record
    // exists (create may not have run). What is still set afterwards is
    // released by the frame with host_free.
    void (*free)(arc_handle_t* h) = nullptr;
    // The per-member record hung on the member at open, and its free.
    int (*prestate_create)(arc_handle_t* h, arc_member_t* m) = nullptr;
    void (*prestate_free)(void* prestate, host_ctx_t* ctx) = nullptr;
    // Lister: fills m; 1 member, 0 none. Leaves its status (an ARCERR_ code,
    // 100 with a malformed member) in h->status->last_error.
    int (*next_entry)(arc_handle_t* h, arc_member_t* m, int first) = nullptr;
    // Writes the member's bytes to out, charging h->ctx.progress; an ARCERR_ code.
    int (*extract)(arc_handle_t* h, arc_member_t* m, host_file_t* out) = nullptr;
};

// The create and free slots of readers whose per-handle state is a zeroed T
// that knows the handle's context (a `host_ctx_t* ctx` member).
template <class T>
int arc_zeroed_state_create(arc_handle_t* h) {
    auto* st = static_cast<T*>(host_calloc(1, sizeof(T), &h->ctx));
    if (!st) return ARCERR_NO_MEMORY;
    st->ctx = &h->ctx;
    h->state = st;
    return ARCERR_OK;
}

inline void arc_state_free(arc_handle_t* h) {
    host_free(h->state, &h->ctx);
    h->state = nullptr;
}
