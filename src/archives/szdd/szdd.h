// SZDD: one file compressed by Microsoft's COMPRESS.EXE, whose name usually
// ends in '_' in place of its last character, which the header keeps.
#pragma once

#include <cstdint>

#include "core/formats.h"
#include "core/handle.h"

// The row of ARCTYPE_MSCOMPRESS.

// Lists the one member at file position 0 (SETUP.EX_ with 'E' stored → SETUP.EXE).
int szdd_next_entry(arc_handle_t* h, arc_member_t* m, int first);
// Decodes the member into out; an ARCERR_ code.
int szdd_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
