// An .xz file as an archive of one member: the decoded content of all its
// streams, named after the archive (backup.tar.xz → backup.tar, data.txz →
// data.tar).
#pragma once

#include <cstdint>

#include "core/formats.h"
#include "core/handle.h"

// The row of ARCTYPE_XZ.

// The per-archive state: where extraction charges its output.
struct xz_state_t {
    progress_t* progress;
};

xz_state_t* xz_create(host_ctx_t* ctx, progress_t* progress);
void xz_free(xz_state_t* s, host_ctx_t* ctx);
// Lists the one member at file position 0 when a listing starts (`first`
// set, or the file back at its start) and leaves the file past it; 1 member,
// 0 none. The status's error word becomes 0, or ARCERR_READ when the file
// cannot be left there.
int xz_next_entry(arc_handle_t* h, arc_member_t* m, int first);
// Decodes the whole file into out; an ARCERR_ code.
int xz_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
