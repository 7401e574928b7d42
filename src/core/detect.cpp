// Placeholder until the detectors land: nothing is recognised.
#include "core/detect.h"

#include "module/abi.h"

int arc_type_mask(const arc_type_desc_t*, arc_type_filter_t* filter) { return filter ? 0 : -1; }

int arc_detect(host_ctx_t* ctx, arc_instance_t*, host_file_t* file, const char*, const arc_type_desc_t*, int* err,
               const arc_open_opts_t*) {
    if (!err) return 0;
    if (!ctx || !file) *err = ARCERR_BAD_HANDLE;
    return 0;
}
