#include "util/file_search.h"

#include <cstring>


namespace {

constexpr uint64_t kWindow = 1024;

// The first three bytes must agree exactly; the rest compares like strncmp,
// so a zero byte both sides share ends the comparison.
bool matches(const uint8_t* at, const uint8_t* pattern, uint64_t n) {
    if (at[0] != pattern[0] || at[1] != pattern[1] || at[2] != pattern[2]) return false;
    return std::strncmp(reinterpret_cast<const char*>(at), reinterpret_cast<const char*>(pattern), n) == 0;
}

int check_args(host_file_t* f, const void* pattern, uint64_t n, const uint64_t* at) {
    if (!f || !pattern || !at) return -2;
    if (n < 3 || n > 1023) return -3;
    return 0;
}

// Backward search over the `limit` bytes before end (0: back to the file's
// start). Windows overlap by n - 1 bytes, so an occurrence is never cut in
// two.
int find_backward(host_file_t* f, uint64_t end, const uint8_t* pat, uint64_t n, uint64_t limit, uint64_t* at,
                  host_ctx_t* ctx) {
    uint8_t buf[kWindow] = {};
    if (end == 0) return 0;
    uint64_t left = limit ? limit : end;  // bytes still to cover, counted from end
    uint64_t len = end < kWindow ? end : kWindow;
    if (len > left) len = left;
    uint64_t start = end - len;
    while (len > 0) {
        uint64_t got = arc_read_at(f, start, buf, len, ctx);
        if (got < n) return 0;
        for (uint64_t off = got - n + 1; off-- > 0;) {
            if (matches(buf + off, pat, n)) {
                *at = start + off;
                return 1;
            }
        }
        if (start == 0) return 0;
        left -= got - n;
        if (left <= n) return 0;
        // The next window ends n - 1 bytes into the current one.
        uint64_t next_end = start + n - 1;
        len = next_end < kWindow ? next_end : kWindow;
        if (len > left) len = left;
        start = next_end - len;
    }
    return 0;
}

}  // namespace

int file_search_from(host_file_t* f, uint64_t from, const void* pattern, uint64_t n, uint64_t limit, uint64_t* at,
                     host_ctx_t* ctx) {
    if (int bad = check_args(f, pattern, n, at)) return bad;
    const auto* pat = static_cast<const uint8_t*>(pattern);
    uint8_t buf[kWindow] = {};
    uint64_t pos = from;
    uint64_t advance = 0;
    for (;;) {
        // Above the host's signed positions the read answers nothing: no
        // window, no match, and pos cannot climb far enough to wrap.
        uint64_t got = arc_read_at(f, pos, buf, kWindow, ctx);
        if (got < n) return 0;
        for (uint64_t off = 0; off + n <= got; ++off) {
            if (matches(buf + off, pat, n)) {
                *at = pos + off;
                return 1;
            }
        }
        if (got < kWindow) return 0;
        // Consecutive windows overlap by n - 1 bytes.
        pos += kWindow + 1 - n;
        advance += kWindow + 1 - n;
        if (limit && advance >= limit) return 0;
    }
}

int file_search_back(host_file_t* f, uint64_t end, const void* pattern, uint32_t n, uint64_t limit, uint64_t* at,
                     host_ctx_t* ctx) {
    if (int bad = check_args(f, pattern, n, at)) return bad;
    return find_backward(f, end, static_cast<const uint8_t*>(pattern), n, limit, at, ctx);
}
