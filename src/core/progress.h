// Output accounting: every byte an extractor writes is charged here, which
// enforces the per-member size limit and lets the host's callback abort.
//
// Results of add and skip: 0 go on, -1 accounting failure, -2 the host
// aborted, -3 the size limit is reached. Callers map -3 to ARCERR_SIZE_LIMIT
// and anything else nonzero to ARCERR_ABORTED (progress_result_to_arcerr).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

enum : uint32_t { PROGRESS_DEFAULT_STEP = 1000000 };
// The most the written count reaches: no file the host can place (its
// positions are signed) holds more, so a charge that would pass it is an
// accounting failure, and a limit beyond it is as good as none.
enum : uint64_t { PROGRESS_COUNT_MAX = INT64_MAX };

int progress_begin(progress_t* p, uint64_t total);
[[nodiscard]] int progress_add(progress_t* p, uint64_t n, int last, int force);
[[nodiscard]] int progress_skip(progress_t* p, uint64_t n, int last, int force);
int progress_end(progress_t* p);

// -3 → ARCERR_SIZE_LIMIT, other nonzero → ARCERR_ABORTED, 0 → 0.
int progress_result_to_arcerr(int rc);
