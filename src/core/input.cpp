/*
 * Positions the file for callers and serves small header reads from a buffered window, refilled
 * when a request is not wholly inside it.
 */
#include "core/input.h"

bool arc_seek_at(host_file_t* f, uint64_t pos, host_ctx_t* ctx) {
    return pos <= static_cast<uint64_t>(INT64_MAX) && host_fseek(f, static_cast<int64_t>(pos), 0, ctx) == 0;
}

ByteCursor InputView::at(uint64_t pos, uint32_t n) {
    if (n > kCapacity) n = kCapacity;
    // Subtracting instead of adding avoids wraparound; with 8192 bytes held from 0, pos 8190 and n
    // 4 find 2 left and reread.
    bool held = pos >= start_ && pos - start_ <= len_ && len_ - (pos - start_) >= n;
    if (!held) {
        // Read a whole window from pos: the next header usually follows.
        start_ = pos;
        const uint64_t got = arc_read_at(f_, pos, buf_, kCapacity, ctx_);
        len_ = static_cast<uint32_t>(got > kCapacity ? 0 : got);
    }
    uint64_t off = pos - start_;
    uint64_t have = len_ - off;
    return ByteCursor(buf_ + off, have < n ? have : n);
}
