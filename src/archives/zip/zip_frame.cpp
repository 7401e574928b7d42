// The decoder frame shared by the ZIP methods: output out through the size
// limit, and the status table.
#include "archives/zip/zip_methods.h"
#include "core/output.h"
#include "abi.h"

int zip_map_error(ZipStatus status) {
    switch (status) {
        case ZIPS_OK: return ARCERR_OK;
        case ZIPS_BAD_DATA:
        case ZIPS_INCOMPLETE:
        case ZIPS_OVERSUBSCRIBED: return ARCERR_BAD_DATA;
        case ZIPS_SIZE_LIMIT: return ARCERR_SIZE_LIMIT;
        case ZIPS_WRITE: return ARCERR_WRITE;
        case ZIPS_SHORT: return ARCERR_UNEXPECTED_EOF;
        case ZIPS_ABORTED: return ARCERR_ABORTED;
        case ZIPS_NO_MEMORY: return ARCERR_NO_MEMORY;
    }
    return ARCERR_BAD_DATA;  // a value outside the enum (none is made)
}

int zipm_flush_to_arcerr(ZipStatus status) { return zip_map_error(status); }

ZipStatus zipm_emit(zip_state_t* st, const uint8_t* p, uint64_t n) {
    progress_t* pr = &st->ctx->progress;
    int64_t before = pr->written;
    int rc = arc_write_charged(st->out, p, n, pr, 0, st->ctx);
    if (pr->written > before) st->flushed += static_cast<uint64_t>(pr->written - before);
    switch (rc) {
        case ARCERR_OK: return ZIPS_OK;
        case ARCERR_WRITE: return ZIPS_WRITE;
        case ARCERR_SIZE_LIMIT: return ZIPS_SIZE_LIMIT;
        default: return ZIPS_ABORTED;
    }
}

ZipStatus zipm_flush_output(zip_state_t* st) {
    if (!st->out_len) return ZIPS_OK;
    uint32_t n = st->out_len;
    st->out_len = 0;
    return zipm_emit(st, st->outbuf, n);
}
