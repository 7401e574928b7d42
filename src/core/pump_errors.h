// What a decoder's answer means as one of the module's codes: the one map
// from PumpStatus (codecs/pump_status.h) to ARCERR_ codes that every reader
// calls. A reader passes only the statuses it means otherwise, each with the
// reason beside it (a cut that the format's framing makes damage, a code of
// its own format for a damaged table, the reason a refused write kept, ...);
// a want of memory is never one of them:
//
//     return arc_pump_error(st, {{PumpStatus::Truncated, ARCERR_BAD_DATA}});
//
// Decoders stay below the core (they include nothing of it), so the map is
// here, beside the readers' other ways in and out.
#pragma once

#include <initializer_list>

#include "abi.h"
#include "codecs/pump_status.h"

struct PumpOverride {
    PumpStatus status;
    int code;
};

// Ok and End answer ARCERR_OK. A stream left wanting input (NeedsInput) or
// cut (Truncated) ended early: ARCERR_UNEXPECTED_EOF. A stream that goes no
// further with the input and room given (Stalled), wants more room than its
// member holds (NeedsOutput), or whose decoder refused the call (Misuse: a
// setting or a preset dictionary the data asks for, which no caller of the
// module misuses), and every damage status (BadData, BadTable, BadHeader,
// BadMagic) is damaged data: ARCERR_BAD_DATA. NoMemory, MemoryLimit,
// Unsupported, InputFailed and OutputFailed answer ARCERR_NO_MEMORY,
// ARCERR_MEMORY_LIMIT, ARCERR_UNSUPPORTED_METHOD, ARCERR_READ and
// ARCERR_WRITE. An override for the status wins; the first one named.
[[nodiscard]] int arc_pump_error(PumpStatus st, std::initializer_list<PumpOverride> overrides = {});
