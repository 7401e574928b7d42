// The decoder frame shared by the ZIP methods: output out through the size
// limit.
#include "archives/zip/zip_methods.h"
#include "core/output.h"
#include "abi.h"

int zipm_emit(zip_state_t* st, const uint8_t* p, uint64_t n) {
    progress_t* pr = &st->ctx->progress;
    const uint64_t before = pr->written;
    const int rc = arc_write_charged(st->out, p, n, pr, 0, st->ctx);
    if (pr->written > before) st->flushed += pr->written - before;
    return rc;
}

int zipm_flush_output(zip_state_t* st) {
    if (!st->out_len) return ARCERR_OK;
    uint32_t n = st->out_len;
    st->out_len = 0;
    return zipm_emit(st, st->outbuf, n);
}
