// Byte-string searches over a host file.
//
// The searches answer an absolute file offset, -1 when the pattern is not
// there, -2 for a missing file or pattern, -3 for a pattern length outside 3
// to 1,023. A match needs the pattern's first three bytes exactly and then
// compares the rest by strncmp rules: a zero byte common to both ends the
// comparison. The file position is left where the last read ended.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// First occurrence at or after the current position.
int64_t file_find(host_file_t* f, const void* pattern, uint64_t n, host_ctx_t* ctx);
// The same, giving up once the search has advanced limit bytes (0: no limit).
int64_t file_find_within(host_file_t* f, const void* pattern, uint64_t n, uint64_t limit, host_ctx_t* ctx);
// Last occurrence that ends at or before the current position.
int64_t file_find_last(host_file_t* f, const void* pattern, uint32_t n, host_ctx_t* ctx);
// The same, looking only at the limit bytes before the position (0: back to
// the start of the file).
int64_t file_find_last_within(host_file_t* f, const void* pattern, uint32_t n, uint64_t limit, host_ctx_t* ctx);
