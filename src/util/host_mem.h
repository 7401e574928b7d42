// RAII owners for memory allocated through a host context. There is no global
// new in the module: objects are placed in host memory with host_new and
// released with host_delete, buffers are owned by HostBuf.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "host/host_ctx.h"

// Constructs a T in zeroed host memory; null when the host has none.
template <class T, class... Args>
[[nodiscard]] T* host_new(host_ctx_t* ctx, Args&&... args) {
    void* p = host_calloc(1, sizeof(T), ctx);
    return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void host_delete(T* p, host_ctx_t* ctx) {
    if (!p) return;
    p->~T();
    host_free(p, ctx);
}

// An owned byte buffer in host memory; grows only on request, never throws.
class HostBuf {
public:
    explicit HostBuf(host_ctx_t* ctx) : ctx_(ctx) {}
    HostBuf(const HostBuf&) = delete;
    HostBuf& operator=(const HostBuf&) = delete;
    HostBuf(HostBuf&& o) noexcept : ctx_(o.ctx_), p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
    ~HostBuf() { reset(); }

    // Allocates n bytes (zeroed when zero is set); false without memory. The
    // old contents are released.
    [[nodiscard]] bool alloc(uint64_t n, bool zero = false) {
        reset();
        if (!n) return true;
        p_ = static_cast<uint8_t*>(zero ? host_calloc(1, n, ctx_) : host_malloc(n, ctx_));
        if (!p_) return false;
        n_ = n;
        return true;
    }
    // Resizes keeping min(old, new) bytes; false (old kept) without memory.
    [[nodiscard]] bool resize(uint64_t n) {
        if (n == n_) return true;
        void* q = host_realloc(p_, n, n_, ctx_);
        if (!q && n) return false;
        p_ = static_cast<uint8_t*>(q);
        n_ = n;
        return true;
    }
    void reset() {
        if (p_) host_free(p_, ctx_);
        p_ = nullptr;
        n_ = 0;
    }
    uint8_t* release() {
        n_ = 0;
        return std::exchange(p_, nullptr);
    }

    uint8_t* data() { return p_; }
    const uint8_t* data() const { return p_; }
    uint64_t size() const { return n_; }
    explicit operator bool() const { return p_ != nullptr; }
    host_ctx_t* ctx() const { return ctx_; }

private:
    host_ctx_t* ctx_;
    uint8_t* p_ = nullptr;
    uint64_t n_ = 0;
};

// The 256 MiB cap on dictionaries and models that no format bounds itself.
inline constexpr uint64_t ARC_DEFAULT_MEMORY_CAP = 256ull << 20;
