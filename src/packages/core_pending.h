// Core services the package readers call: range copy, forward byte search and
// the last path component. Their home is the core; until it provides them
// these stand-ins (weak, so the core's own definitions win) keep the readers
// building and testable.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// Copies n bytes from src's position to dst's position, charging progress
// when given; an ARCERR_ code (7 when the source ends early).
int file_copy_range(host_file_t* dst, host_file_t* src, uint64_t n, progress_t* progress, host_ctx_t* ctx);
// Absolute offset of the first occurrence of the n-byte pattern at or after
// the current position; -1 none, -2 bad arguments, -3 n outside 3..1023.
int64_t file_find(host_file_t* f, const void* pattern, uint64_t n, host_ctx_t* ctx);
// The last path component of a name.
const char* path_basename(const char* text);
