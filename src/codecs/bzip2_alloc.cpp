#include "codecs/bzip2_alloc.h"

namespace {

void* bz2_host_alloc(void* opaque, int items, int size) {
    auto* pump = static_cast<Bzip2Pump*>(opaque);
    if (!pump || items < 0 || size < 0) return nullptr;
    const uint64_t n = static_cast<uint64_t>(items) * static_cast<uint64_t>(size);
    for (Bzip2Block& b : pump->blocks)
        if (b.p && !b.taken && b.size == n) {
            b.taken = true;
            return b.p;
        }
    // A stream of another block size: what the last one was given and this
    // one does not take goes back first.
    bz2_release_blocks(pump);
    void* p = host_calloc(static_cast<uint64_t>(items), static_cast<uint64_t>(size), pump->ctx);
    if (!p) return nullptr;
    for (Bzip2Block& b : pump->blocks)
        if (!b.p) {
            b = {p, n, true};
            return p;
        }
    return p;  // not kept: given back when the library lets go of it
}

void bz2_host_free(void* opaque, void* p) {
    auto* pump = static_cast<Bzip2Pump*>(opaque);
    if (!pump || !p) return;
    for (Bzip2Block& b : pump->blocks)
        if (b.p == p) {
            b.taken = false;
            return;
        }
    host_free(p, pump->ctx);
}

}  // namespace

void bz2_use_host_alloc(bz_stream* s, Bzip2Pump* pump) {
    s->bzalloc = bz2_host_alloc;
    s->bzfree = bz2_host_free;
    s->opaque = pump;
}

void bz2_release_blocks(Bzip2Pump* pump) {
    for (Bzip2Block& b : pump->blocks)
        if (b.p && !b.taken) {
            host_free(b.p, pump->ctx);
            b = {};
        }
}
