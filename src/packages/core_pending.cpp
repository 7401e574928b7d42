#include "packages/core_pending.h"

#include <cstring>

#include "core/progress.h"
#include "util/host_mem.h"

__attribute__((weak)) int file_copy_range(host_file_t* dst, host_file_t* src, uint64_t n, progress_t* progress,
                                          host_ctx_t* ctx) {
    if (!dst || !src || !ctx) return ARCERR_BAD_HANDLE;
    if (n == 0) return ARCERR_OK;
    constexpr uint64_t kChunk = 32768;
    HostBuf buf(ctx);
    if (!buf.alloc(kChunk)) return ARCERR_NO_MEMORY;
    while (n) {
        uint64_t k = n < kChunk ? n : kChunk;
        uint64_t got = host_fread(buf.data(), 1, k, src, ctx);
        if (got < k) {
            if (got) host_fwrite(buf.data(), got, 1, dst, ctx);
            return ARCERR_INCOMPLETE_BLOCK;
        }
        if (host_fwrite(buf.data(), k, 1, dst, ctx) != 1) return ARCERR_WRITE;
        if (progress) {
            int rc = progress_add(progress, k, 0, 0);
            if (rc) return progress_result_to_arcerr(rc);
        }
        n -= k;
    }
    return ARCERR_OK;
}

__attribute__((weak)) int64_t file_find(host_file_t* f, const void* pattern, uint64_t n, host_ctx_t* ctx) {
    if (!f || !pattern || !ctx) return -2;
    if (n < 3 || n > 1023) return -3;
    const auto* pat = static_cast<const uint8_t*>(pattern);
    uint8_t buf[1024] = {};
    int64_t p = host_ftell(f, ctx);
    if (p < 0) return -1;
    for (;;) {
        uint64_t got = host_fread(buf, 1, sizeof buf, f, ctx);
        if (got < n) return -1;
        int64_t after = host_ftell(f, ctx);
        for (uint64_t i = 0; i + n <= got; ++i)
            if (std::memcmp(buf + i, pat, 3) == 0 &&
                std::strncmp(reinterpret_cast<const char*>(buf + i), static_cast<const char*>(pattern), n) == 0)
                return after - static_cast<int64_t>(got) + static_cast<int64_t>(i);
        if (got < sizeof buf) return -1;
        p += static_cast<int64_t>(1025 - n);
        if (host_fseek(f, p, 0, ctx) != 0) return -1;
    }
}

__attribute__((weak)) const char* path_basename(const char* text) {
    if (!text || !*text) return text;
    if (const char* s = std::strrchr(text, '/')) return s + 1;
    const char* q = std::strrchr(text, '\\');
    if (!q) return text;
    bool rooted = text[0] == '\\' || (text[0] == '.' && text[1] == '\\') ||
                  (text[0] == '.' && text[1] == '.' && text[2] == '\\') ||
                  (((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') && text[1] == ':' && text[2] == '\\');
    if (rooted || std::strchr(q, '.')) return q + 1;
    return text;
}
