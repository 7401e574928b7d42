/*
 * Turns a decoder's PumpStatus into an ARCERR_ code, looking through the caller's overrides before
 * the default map.
 */
#include "core/pump_errors.h"

namespace {

// The switch has no default label, so a compiler that warns about unhandled enum values can point
// out a new status.
int default_code(PumpStatus st) {
    switch (st) {
        case PumpStatus::Ok:
        case PumpStatus::End: return ARCERR_OK;
        case PumpStatus::NeedsInput:
        case PumpStatus::Truncated: return ARCERR_UNEXPECTED_EOF;
        case PumpStatus::Stalled:
        case PumpStatus::NeedsOutput:
        case PumpStatus::Misuse:
        case PumpStatus::BadData:
        case PumpStatus::BadTable:
        case PumpStatus::BadHeader:
        case PumpStatus::BadMagic: return ARCERR_BAD_DATA;
        case PumpStatus::NoMemory: return ARCERR_NO_MEMORY;
        case PumpStatus::MemoryLimit: return ARCERR_MEMORY_LIMIT;
        case PumpStatus::Unsupported: return ARCERR_UNSUPPORTED_METHOD;
        case PumpStatus::InputFailed: return ARCERR_READ;
        case PumpStatus::OutputFailed: return ARCERR_WRITE;
    }
    return ARCERR_BAD_DATA;  // a value outside the enum: nothing answers it
}

}  // namespace

int arc_pump_error(PumpStatus st, std::initializer_list<PumpOverride> overrides) {
    // Truncated paired with ARCERR_BAD_DATA answers that; with an empty list it falls through to
    // ARCERR_UNEXPECTED_EOF.
    for (const PumpOverride& o : overrides)
        if (o.status == st) return o.code;
    return default_code(st);
}
