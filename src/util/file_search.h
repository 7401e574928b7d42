// Byte-string searches over a host file, read through arc_read_at from the
// offsets given: the file's own position plays no part.
//
// The searches answer 1 with the match's absolute file offset in *at, 0 when
// the pattern is not there, -2 for a missing file, pattern or at, -3 for a
// pattern length outside 3 to 1,023. A match needs the pattern's first three bytes exactly and then
// compares the rest by strncmp rules: a zero byte common to both ends the
// comparison.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// First occurrence at or after `from`, giving up once the search has advanced
// limit bytes (0: no limit).
[[nodiscard]] int file_search_from(host_file_t* f, uint64_t from, const void* pattern, uint64_t n, uint64_t limit,
                                   uint64_t* at, host_ctx_t* ctx);
// Last occurrence that ends at or before `end`, looking only at the limit
// bytes before it (0: back to the start of the file).
[[nodiscard]] int file_search_back(host_file_t* f, uint64_t end, const void* pattern, uint32_t n, uint64_t limit,
                                   uint64_t* at, host_ctx_t* ctx);
