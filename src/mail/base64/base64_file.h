// A file of nothing but base64 text: one unnamed member, its decoded bytes.
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"

// The row of ARCTYPE_BASE64.
extern const arc_format_t arc_format_base64;

// Kept in state B.
struct b64f_state_t {
    uint32_t error;  // the last extraction's result
    host_ctx_t* ctx;
};

int b64f_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int b64f_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
