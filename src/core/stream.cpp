// Placeholder until the stream decompressor lands.
#include "core/stream.h"

strm_t* strm_open(host_ctx_t*, arc_instance_t*, uint32_t, int* err) {
    if (err) *err = STRMERR_FAILED;
    return nullptr;
}
void strm_close(strm_t*) {}
int strm_reset(strm_t*, int* err) {
    if (err) *err = STRMERR_BAD_ARG;
    return -1;
}
int strm_process(strm_t*, strm_bufs_t*, uint64_t*, uint64_t*, int* err) {
    if (err) *err = STRMERR_BAD_ARG;
    return -1;
}
