#include "codecs/bzip2_alloc.h"

namespace {

void* bz2_host_alloc(void* opaque, int items, int size) {
    if (!opaque || items < 0 || size < 0) return nullptr;
    return host_calloc(static_cast<uint64_t>(items), static_cast<uint64_t>(size), static_cast<host_ctx_t*>(opaque));
}

void bz2_host_free(void* opaque, void* p) {
    if (opaque && p) host_free(p, static_cast<host_ctx_t*>(opaque));
}

}  // namespace

void bz2_use_host_alloc(bz_stream* s, host_ctx_t* ctx) {
    s->bzalloc = bz2_host_alloc;
    s->bzfree = bz2_host_free;
    s->opaque = ctx;
}
