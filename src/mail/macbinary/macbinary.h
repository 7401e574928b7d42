// MacBinary I, II and III: a 128-byte header, then the data fork, the
// resource fork and (II and III) the Get Info comment, each padded to a
// multiple of 128 bytes. Each non-empty part is a member.
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"

// The row of ARCTYPE_MACBINARY.
extern const arc_format_t arc_format_macbinary;

// The status record's words while listing: word[0] the fork state, word[1]
// the version (1, 2 or 3) with MACBIN_COMMENT_DUE set while the comment is
// still to come.
enum : uint32_t {
    MACBIN_FORK_START = 0,  // the data fork comes next (a new listing)
    MACBIN_FORK_MORE = 1,   // a further fork is due
    MACBIN_COMMENT_DUE = 0x80000000u,
};

int macbin_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int macbin_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
