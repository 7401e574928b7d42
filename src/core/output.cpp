#include "core/output.h"

#include "util/host_mem.h"

namespace {

// Big enough that a stored member costs few host calls, small enough to sit
// in cache beside the decoder's window.
constexpr uint64_t kCopyChunk = 32768;

// How many of n bytes may still be written under the limit.
uint64_t room_under_limit(const progress_t* p, uint64_t n) {
    if (!p || p->limit <= 0) return n;
    int64_t room = p->limit - p->written;
    if (room <= 0) return 0;
    return static_cast<uint64_t>(room) < n ? static_cast<uint64_t>(room) : n;
}

}  // namespace

int arc_write_charged(host_file_t* out, const void* p, uint64_t n, progress_t* progress, int last, host_ctx_t* ctx) {
    uint64_t k = room_under_limit(progress, n);
    if (k && host_fwrite(p, 1, k, out, ctx) != k) return ARCERR_WRITE;
    if (!progress) return ARCERR_OK;
    int rc = progress_result_to_arcerr(progress_add(progress, k, last, 0));
    if (rc == ARCERR_OK && k < n) rc = ARCERR_SIZE_LIMIT;
    return rc;
}

int file_copy_range(host_file_t* dst, host_file_t* src, uint64_t n, progress_t* progress, host_ctx_t* ctx) {
    if (!dst || !src || !ctx) return ARCERR_BAD_HANDLE;
    if (n == 0) return ARCERR_OK;
    HostBuf buf(ctx);
    if (!buf.alloc(kCopyChunk)) return ARCERR_NO_MEMORY;
    for (uint64_t left = n; left > 0;) {
        uint64_t k = left < kCopyChunk ? left : kCopyChunk;
        uint64_t got = host_fread(buf.data(), 1, k, src, ctx);
        if (got < k) {
            // Keep what the source still had; the member stays short.
            int rc = arc_write_charged(dst, buf.data(), got, progress, 0, ctx);
            return rc == ARCERR_WRITE ? rc : ARCERR_INCOMPLETE_BLOCK;
        }
        if (int rc = arc_write_charged(dst, buf.data(), k, progress, 0, ctx)) return rc;
        left -= k;
    }
    return ARCERR_OK;
}
