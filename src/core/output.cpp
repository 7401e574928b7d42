#include "core/output.h"

#include "util/host_mem.h"

namespace {

// Bytes a copy moves per host read and write: a system call per 32 KiB was a
// large part of copying a stored member, and 256 KiB still sits in cache.
constexpr uint64_t kCopyChunk = 256 * 1024;

// How many of n bytes may still be written under the limit.
uint64_t room_under_limit(const progress_t* p, uint64_t n) {
    if (!p || p->limit == 0) return n;
    if (p->written >= p->limit) return 0;
    const uint64_t room = p->limit - p->written;
    return room < n ? room : n;
}

// Whether charging the written count up to `after` (from `before`) would be
// silent in progress_add: no overflow, no limit, no report to the host.
bool quiet_charge(const progress_t* p, uint64_t before, uint64_t after) {
    if (after < before || after > PROGRESS_COUNT_MAX) return false;
    if (p->limit != 0 && !(p->limit > after)) return false;
    if (!p->callback) return true;
    const uint64_t position = p->info.position;
    return after >= position && after - position < p->step;
}

// The bytes from the start of p[0..n) that one host write may carry: whole
// steps while charging each alone would be silent, then the step whose charge
// would not be (or all n).
uint64_t span_to_next_report(const progress_t* p, uint64_t n, uint64_t step) {
    if (!p) return n;
    const uint64_t before = p->written;
    uint64_t k = 0;
    while (k < n) {
        k += n - k < step ? n - k : step;
        if (!quiet_charge(p, before, before + k)) return k;
    }
    return n;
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

int arc_write_in_run(host_file_t* out, const void* p, uint64_t n, progress_t* progress, int last, host_ctx_t* ctx,
                     bool* cut) {
    if (cut && *cut) return ARCERR_OK;
    int rc = arc_write_charged(out, p, n, progress, last, ctx);
    if (!cut || rc != ARCERR_SIZE_LIMIT) return rc;
    *cut = true;
    return ARCERR_OK;
}

int arc_write_steps(host_file_t* out, const void* p, uint64_t n, uint64_t step, progress_t* progress,
                    host_ctx_t* ctx) {
    if (step == 0) step = n;
    const auto* bytes = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const uint64_t span = span_to_next_report(progress, n, step);
        const uint64_t k = room_under_limit(progress, span);
        if (k) {
            const uint64_t put = host_fwrite(bytes, 1, k, out, ctx);
            if (put != k) {
                // The pieces before the one that fell short were charged,
                // silently (the span holds no report before its last piece).
                if (progress && put >= step) (void)progress_add(progress, put / step * step, 0, 0);
                return ARCERR_WRITE;
            }
        }
        if (progress) {
            int rc = progress_result_to_arcerr(progress_add(progress, k, 0, 0));
            if (rc == ARCERR_OK && k < span) rc = ARCERR_SIZE_LIMIT;
            if (rc) return rc;
        }
        bytes += span;
        n -= span;
    }
    return ARCERR_OK;
}

int file_copy_range(host_file_t* dst, host_file_t* src, uint64_t n, progress_t* progress, host_ctx_t* ctx) {
    if (!dst || !src || !ctx) return ARCERR_BAD_HANDLE;
    if (n == 0) return ARCERR_OK;
    const uint64_t cap = n < kCopyChunk ? n : kCopyChunk;
    HostBuf buf(ctx);
    if (!buf.alloc(cap)) return ARCERR_NO_MEMORY;
    // Where the range starts, to tell a read that fails from the file's end.
    int64_t start = 0;
    const bool placed = host_tell(src, &start, ctx) == 0 && start >= 0;
    for (uint64_t left = n; left > 0;) {
        uint64_t k = left < cap ? left : cap;
        uint64_t got = host_fread(buf.data(), 1, k, src, ctx);
        const uint64_t at = static_cast<uint64_t>(start) + (n - left);
        // A read the host failed is no end of the source.
        const bool failed = placed && arc_read_fell_short(src, at, k, got, ctx);
        if (failed) ctx->faults |= HOST_FAULT_READ;
        if (got < k) {
            // Keep what the source still had, charged as before: its whole
            // pieces, then the piece it ended in; the member stays short.
            const uint64_t whole = got / kCopyChargeStep * kCopyChargeStep;
            if (int rc = arc_write_steps(dst, buf.data(), whole, kCopyChargeStep, progress, ctx)) return rc;
            int rc = arc_write_charged(dst, buf.data() + whole, got - whole, progress, 0, ctx);
            if (rc == ARCERR_WRITE) return rc;
            return failed ? ARCERR_READ : ARCERR_INCOMPLETE_BLOCK;
        }
        if (int rc = arc_write_steps(dst, buf.data(), k, kCopyChargeStep, progress, ctx)) return rc;
        left -= k;
    }
    return ARCERR_OK;
}
