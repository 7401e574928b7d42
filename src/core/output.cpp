#include "core/output.h"

int arc_write_charged(host_file_t* out, const void* p, uint64_t n, progress_t* progress, int last, host_ctx_t* ctx) {
    if (n && host_fwrite(p, 1, n, out, ctx) != n) return ARCERR_WRITE;
    return progress_result_to_arcerr(progress_add(progress, n, last, 0));
}
