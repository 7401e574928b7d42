// Writing a member's bytes: every chunk goes to the host's output file and is
// charged to the handle's output accounting in one step.
#pragma once

#include <cstdint>

#include "core/progress.h"

// Writes n bytes and charges them; 0, ARCERR_WRITE for a short write, or the
// accounting's ARCERR_SIZE_LIMIT / ARCERR_ABORTED. n = 0 writes nothing and
// still judges the limit.
[[nodiscard]] int arc_write_charged(host_file_t* out, const void* p, uint64_t n, progress_t* progress, int last,
                                    host_ctx_t* ctx);
