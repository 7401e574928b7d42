// The table of format operations: one row per type id, each row's operations
// defined in that format's own folder. A reader lands by defining its
// arc_format_<name> object; the dispatcher finds it through the table without
// being edited. A type whose reader is not linked in answers "none": its lister
// lists nothing and its extractor answers ARCERR_UNSUPPORTED_TYPE.
#pragma once

#include <cstdint>

#include "core/handle.h"

struct arc_format_t {
    // Per-type state made at open (state A/B of the handle); answers an ARCERR_
    // code. Null: the type keeps no state.
    int (*create)(arc_handle_t* h);
    // Frees what create and the lister left in the handle and status record,
    // clearing the pointers it frees. Runs at close, and after a failed open
    // once the status record exists (create may not have run). What is still
    // set afterwards is released by the frame with host_free: state B, the
    // status record's owned pointer and lister state, and its entry list
    // (nodes linked at their first word).
    void (*free)(arc_handle_t* h);
    // The per-member record hung on the member at open, and its free.
    int (*prestate_create)(arc_handle_t* h, arc_member_t* m);
    void (*prestate_free)(void* prestate, host_ctx_t* ctx);
    // Lister: fills m; 1 member, 0 none. Leaves its status (an ARCERR_ code,
    // 100 with a malformed member) in h->status->last_error.
    int (*next_entry)(arc_handle_t* h, arc_member_t* m, int first);
    // Writes the member's bytes to out, charging h->ctx.progress; an ARCERR_ code.
    int (*extract)(arc_handle_t* h, arc_member_t* m, host_file_t* out);
};

// The row of a type id, or null when no reader serves it.
const arc_format_t* arc_format_for(uint32_t type);
