// Quoted-printable decoder: bytes pass as they are, "=XY" gives the byte of
// the two hexadecimal digits, '=' at the end of a line is a soft line break
// and vanishes. An escape that is not one ("=4G", "= ") stays as written.
// Incremental: the input may be cut anywhere.
#pragma once

#include <cstdint>

#include "codecs/pump_span.h"
#include "codecs/pump_status.h"

struct qp_state_t {
    uint8_t stage;  // 0 plain, 1 after '=', 2 after '=' CR, 3 after '=' and a digit
    uint8_t cr;     // the escape held a CR after its '='
    uint8_t first;  // the first digit
};

// The most bytes one input byte can produce.
inline constexpr uint64_t QP_MAX_EXPANSION = 4;

// Decodes until the input is used up (NeedsInput) or fewer than
// QP_MAX_EXPANSION bytes of output room remain (NeedsOutput); sets the
// span's used and made. Any bytes decode: there is no failure.
[[nodiscard]] PumpStatus qp_decode(qp_state_t* s, PumpSpan* span);
// At the end of the data: writes what an unfinished escape held (at most
// QP_MAX_EXPANSION bytes; a lone trailing '=' writes nothing) and answers the
// count.
uint64_t qp_finish(qp_state_t* s, uint8_t* out);
