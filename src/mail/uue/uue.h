// Uuencoded text (and its xxencode sister): one member per "begin" line,
// classic count-prefixed lines up to "end", or base64 lines after
// "begin-base64" up to the "====" line.
//
// The folder's files: uue_format.cpp, the row, the listing and extraction;
// uue_block.cpp, the block test, the scanner's test and the stream probe
// (the first two declared in uue_probe.h).
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"
#include "mail/uue/uue_probe.h"

// The row of ARCTYPE_UUE.
extern const arc_format_t arc_format_uue;

// Per-format value of a member: which encoding its begin line announced.
enum : uint64_t { UUE_CLASSIC = 0, UUE_BASE64 = 1 };

// Kept in state B.
struct uue_state_t {
    int32_t error;   // the last extraction's result
    host_ctx_t* ctx;
};

// The blanks of a begin line and of data lines: NUL (some writers pad with
// it), tab and space.
inline bool uue_is_blank(uint8_t c) { return c == 0 || c == '\t' || c == ' '; }

// Bytes the stream probe reads.
enum : uint32_t { UUE_PROBE_BYTES = 2048 };

// 1 when the 2,048 bytes at offset begin with "begin" (any case) and the
// block test accepts the rest.
int uue_probe_stream(host_file_t* f, uint64_t offset, host_ctx_t* ctx);

int uue_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int uue_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
