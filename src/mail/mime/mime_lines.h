// Reading a host file line by line through one buffer, knowing where each
// line starts: the mail readers split and name messages by their lines and
// hand out file offsets. A line ends after LF, CR LF or a lone CR; a line
// longer than the caller's maximum is handed out in pieces of that size.
// The window is filled through arc_read_at from the reader's own offset; the
// host file's position is not used.
#pragma once

#include <cstdint>

#include "core/input.h"
#include "host/host_ctx.h"
#include "util/host_mem.h"

class MailLines {
public:
    MailLines(host_file_t* f, host_ctx_t* ctx) : f_(f), ctx_(ctx), buf_(ctx) {}

    // Starts reading at pos; false without memory.
    [[nodiscard]] bool open(uint64_t pos, uint64_t buffer_size = 65536) {
        if (!buf_.alloc(buffer_size)) return false;
        base_ = pos;
        len_ = at_ = 0;
        return true;
    }
    // The next line, break included, at most max bytes: *line points into
    // the buffer (valid until the next call), *n its length; *start its file
    // offset. False at the end of the file. max must not exceed the buffer.
    bool next(const uint8_t** line, uint64_t* n, uint64_t max, uint64_t* start = nullptr) {
        if (at_ + max > len_ && !refill()) {
            if (at_ >= len_) return false;
        }
        if (at_ >= len_) return false;
        const uint8_t* p = buf_.data() + at_;
        const uint64_t avail = len_ - at_ < max ? len_ - at_ : max;
        uint64_t k = 0;
        while (k < avail && p[k] != '\n' && p[k] != '\r') ++k;
        if (k < avail) {
            if (p[k] == '\r' && k + 1 < len_ - at_ && p[k + 1] == '\n' && k + 1 < max) ++k;
            ++k;
        }
        if (start) *start = base_ + at_;
        *line = p;
        *n = k;
        at_ += k;
        return true;
    }
    // The file offset of the next unread byte.
    uint64_t tell() const { return base_ + at_; }

private:
    // Moves the unread bytes to the front and fills the rest.
    bool refill() {
        uint8_t* b = buf_.data();
        const uint64_t keep = len_ - at_;
        if (at_ > 0 && keep > 0) __builtin_memmove(b, b + at_, keep);
        base_ += at_;
        at_ = 0;
        len_ = keep;
        if (base_ + len_ > static_cast<uint64_t>(INT64_MAX)) return false;
        const uint64_t got = arc_read_at(f_, static_cast<int64_t>(base_ + len_), b + len_, buf_.size() - len_, ctx_);
        len_ += got;
        return got > 0;
    }

    host_file_t* f_;
    host_ctx_t* ctx_;
    HostBuf buf_;
    uint64_t base_ = 0;  // file offset of buf_[0]
    uint64_t len_ = 0;   // bytes in buf_
    uint64_t at_ = 0;    // next unread byte
};
