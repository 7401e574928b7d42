// A file of nothing but base64 text: one unnamed member, its decoded bytes.
#pragma once

#include <cstdint>

#include "codecs/base64.h"
#include "core/format.h"
#include "core/handle.h"

// The row of ARCTYPE_BASE64.
extern const arc_format_t arc_format_base64;

// Kept in state B.
struct b64f_state_t {
    uint32_t error;  // the last extraction's result
    host_ctx_t* ctx;
};

// Decodes the input s points at to out through buf (cap bytes), a window
// at a time, each window's bytes written and charged to the progress record.
// Stops when the input is used up, at the end of the data (End), on a
// refused call, or when a call neither took nor made anything (then
// Stalled); *st is the decoder's last answer. Answers the writes' code. The
// base64 file and a uuencoded file's base64 block both decode through it.
[[nodiscard]] int b64_write_through(b64_stream_t* s, uint8_t* buf, uint64_t cap, host_file_t* out, host_ctx_t* ctx,
                                    PumpStatus* st);

int b64f_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int b64f_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
