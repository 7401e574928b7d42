// TNEF (winmail.dat): a signature and key, then attributes; each attachment's
// title and data make one member.
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"

// The row of ARCTYPE_TNEF.
extern const arc_format_t arc_format_tnef;

// Kept in h->state from open to close.
struct tnef_state_t {
    int32_t error;   // the last extraction's result
};

int tnef_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int tnef_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
