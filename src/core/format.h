// A reader's operations: what the frame calls for one type. Each reader
// defines its arc_format_<name> object in its own folder with designated
// initialisers (`.next_entry = tar_next_entry`); slots it leaves out are
// null and mean "nothing to do". The object is named in its type's row
// (core/type_rows.h).
//
// The call contract. Only the frame calls a slot (core/handle.cpp at open
// and close, core/member_dispatch.cpp for a listing step, core/extract.cpp
// for an extraction), and only on a handle that arc_open made, after
// checking what the host handed in. So on entry to every slot taking a
// handle:
//   - h is that handle: h->ctx is its context (the host's services, the
//     progress record extractors charge), h->file the open file, h->size
//     the size told at open (h->size_known: an open whose size the host
//     cannot tell fails with ARCERR_READ, as no read could then tell a
//     failure from the file's end), h->type its type;
//   - h->state is whatever the reader itself last left there: the frame
//     neither makes nor clears it between create and free. It may be null
//     (no create, a failed create, a lister that makes it lazily or drops it
//     on a failure): a reader checks its own state, never the frame's part.
// What each slot may assume beyond that, and must leave, is said beside it.
// A reader does not check again what the frame guarantees: a null handle,
// file, status record, member or output never reaches it
// (tests/core/way_in_test.cpp holds every row's slots to that).
#pragma once

#include <cstdint>

#include "abi.h"
#include "core/handle.h"

struct arc_format_t {
    // The reader's state made at open (h->state; see core/handle.h); answers
    // an ARCERR_ code. Null: nothing is made at open (a lister may still
    // make h->state when a listing starts).
    // On entry: h->state is null; h->status is made (its name set, both
    // program passes pending); the member record and its per-member record
    // are made; the file may stand anywhere (a reader reads by offset).
    // A failure fails the open, and free then runs on what was left.
    int (*create)(arc_handle_t* h) = nullptr;
    // Frees what create and the lister left in h->state, clearing the
    // pointer. Runs at close, and after a failed open once the status record
    // exists (create may not have run). What is still set afterwards is
    // released by the frame with host_free.
    // On entry: h->status is there; h->state may be null.
    void (*free)(arc_handle_t* h) = nullptr;
    // The per-member record hung on the member at open, and its free.
    // prestate_create runs first of all, before the status record is made
    // (h->status is null): m is the handle's member record, zeroed, owned by
    // h. prestate_free gets a record that is there and a context of the host
    // that made it, both never null.
    int (*prestate_create)(arc_handle_t* h, arc_member_t* m) = nullptr;
    void (*prestate_free)(void* prestate, host_ctx_t* ctx) = nullptr;
    // Lister: fills m; 1 member, 0 none. Leaves its status (an ARCERR_ code,
    // 100 with a malformed member) in h->status->last_error.
    // On entry: h->status is there; m is the handle's member record, cleared
    // but for its owner and per-member record; the file stands at 0 when a
    // listing starts (the first step, and after the program passes), else
    // where the previous step left it. A lister that tells the start by
    // position 0 leaves the file elsewhere after each member
    // (arc_leave_listing_at, core/handle.h).
    int (*next_entry)(arc_handle_t* h, arc_member_t* m, int first) = nullptr;
    // Writes the member's bytes to out, charging h->ctx.progress; an ARCERR_ code.
    // On entry: h->status is there; m is a member record listed by this
    // handle (or one the host made itself, owned by none: its per-member
    // record may then be null) and no plain directory, which the frame
    // answers itself; out is the host's file, the progress record begun with
    // m->size. Any number of extractions may come in any order, before,
    // during and after a listing.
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
