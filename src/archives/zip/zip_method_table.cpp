// Method dispatch: the method id of a member picks its decoder.
#include "archives/zip/zip_methods.h"
#include "abi.h"

namespace {

using MethodFn = int (*)(zip_state_t*);

// A frame decoder's status, then the final flush, as a module code. What
// decoded before a failure of the data is written too; after a failed write,
// the size limit or an abort nothing more is.
int finish_frame(zip_state_t* st, ZipStatus status) {
    if (status == ZIPS_SIZE_LIMIT || status == ZIPS_WRITE || status == ZIPS_ABORTED) return zip_map_error(status);
    const ZipStatus flushed = zipm_flush_output(st);
    return zip_map_error(status != ZIPS_OK ? status : flushed);
}

// A frame decoder's answer as the frame's status, the one place shrink,
// reduce and implode are read in ZIP's numbers: a failed write answers the
// status the write kept in why; damaged data and a table that cannot be built
// are both damage.
ZipStatus from_pump(PumpStatus s, ZipStatus why) {
    switch (s) {
        case PumpStatus::Ok:
        case PumpStatus::End: return ZIPS_OK;
        case PumpStatus::Truncated: return ZIPS_SHORT;
        case PumpStatus::NoMemory: return ZIPS_NO_MEMORY;
        case PumpStatus::OutputFailed: return why;
        case PumpStatus::NeedsInput:
        case PumpStatus::NeedsOutput:
        case PumpStatus::Stalled:
        case PumpStatus::BadData:
        case PumpStatus::BadTable:
        case PumpStatus::BadHeader:
        case PumpStatus::BadMagic:
        case PumpStatus::MemoryLimit:
        case PumpStatus::Misuse:
        case PumpStatus::Unsupported:
        case PumpStatus::InputFailed: return ZIPS_BAD_DATA;
    }
    return ZIPS_BAD_DATA;  // a value outside the enum (none is made)
}

using PumpFn = PumpStatus (*)(zip_state_t*, ZipStatus*);

int finish_pumped(zip_state_t* st, PumpFn fn) {
    ZipStatus why = ZIPS_OK;
    PumpStatus s = fn(st, &why);
    return finish_frame(st, from_pump(s, why));
}

// An outside decoder answers a module code; 0 is followed by the flush.
int finish_outside(zip_state_t* st, MethodFn fn) {
    int rc = fn(st);
    if (rc != ARCERR_OK) return rc;
    return zip_map_error(zipm_flush_output(st));
}

}  // namespace

int zip_run_method(zip_state_t* st, uint16_t method) {
    switch (method) {
        case ZIP_METHOD_SHRUNK: return finish_pumped(st, zipm_unshrink);
        case ZIP_METHOD_REDUCED_1:
        case ZIP_METHOD_REDUCED_1 + 1:
        case ZIP_METHOD_REDUCED_1 + 2:
        case ZIP_METHOD_REDUCED_4: return finish_pumped(st, zipm_unreduce);
        case ZIP_METHOD_IMPLODED: return finish_pumped(st, zipm_explode);
        case ZIP_METHOD_DEFLATE: return finish_frame(st, zipm_inflate(st, 0));
        case ZIP_METHOD_DEFLATE64: return finish_frame(st, zipm_inflate(st, 1));
        case ZIP_METHOD_BZIP2: return finish_outside(st, zipm_bzip2);
        case ZIP_METHOD_LZMA: return finish_outside(st, zipm_lzma);
        case ZIP_METHOD_XZ: return finish_outside(st, zipm_xz);
        case ZIP_METHOD_PPMD: return finish_outside(st, ppmdi_zip_decode);
        default: return -1;
    }
}
