// Where a mail reader stands in its file, and the one window through which
// it reads it. The mail readers walk text by lines, look ahead and come back,
// and hand out offsets; they keep that position here, as their own. Every
// byte they read comes through the window: host memory of a size the reader
// chooses (taken at the first read), filled by arc_read_at from the offset
// asked for and kept while later reads fall inside it, so the host's file
// position plays no part. A lister leaves the file at its position only at
// the end of a step (arc_leave_listing_at), where the frame reads the place
// the next step resumes from.
#pragma once

#include <cstdint>

#include "core/input.h"
#include "util/host_mem.h"

struct MailInput {
    static constexpr uint64_t kWindow = 65536;

    host_file_t* file;
    uint64_t size;    // the file's, as the frame told it; 0 when not size_known
    bool size_known;
    host_ctx_t* ctx;
    uint64_t pos = 0;

    MailInput(host_file_t* f, uint64_t file_size, bool known, host_ctx_t* c, uint64_t at = 0, uint64_t window = kWindow)
        : file(f), size(known ? file_size : 0), size_known(known), ctx(c), pos(at), buf_(c), cap_(window) {}

    // Takes the window's memory now: false without it.
    [[nodiscard]] bool ready() { return buf_.data() || buf_.alloc(cap_); }
    // The n bytes at `at` (n no more than the window's size), valid until the
    // next read through the window: *got of them, fewer only where the file
    // (or the host's read) ends. Null, with *got 0, without memory.
    const uint8_t* view(uint64_t at, uint64_t n, uint64_t* got) {
        *got = 0;
        if (!ready()) return nullptr;
        if (n > cap_) n = cap_;
        const bool inside = at >= start_ && at - start_ <= held_;
        const bool to_end = size_known && start_ + held_ >= size;
        if (!inside || (held_ - (at - start_) < n && !to_end)) {
            start_ = at;
            held_ = arc_read_at(file, at, buf_.data(), cap_, ctx);
            if (held_ > cap_) held_ = 0;
        }
        const uint64_t have = held_ - (at - start_);
        *got = have < n ? have : n;
        return buf_.data() + (at - start_);
    }
    // Up to n bytes from the position, which moves past them.
    uint64_t read(void* buf, uint64_t n) {
        uint64_t done = 0;
        while (done < n) {
            uint64_t got = 0;
            const uint8_t* p = view(pos, n - done < cap_ ? n - done : cap_, &got);
            // Without memory for the window, bytes come straight from the file.
            if (!p) return done + arc_read_on(file, &pos, static_cast<uint8_t*>(buf) + done, n - done, ctx);
            if (got == 0) break;
            __builtin_memcpy(static_cast<uint8_t*>(buf) + done, p, got);
            done += got;
            pos += got;
        }
        return done;
    }
    // The next byte, or -1 at the end of the file.
    int getc() {
        uint8_t b = 0;
        return read(&b, 1) == 1 ? b : -1;
    }
    // False for an offset beyond the 63-bit range (the position stays).
    bool seek(uint64_t at) {
        if (at > static_cast<uint64_t>(INT64_MAX)) return false;
        pos = at;
        return true;
    }
    uint64_t tell() const { return pos; }
    // Leaves the host file at the position, before a service that reads from
    // the file's own position.
    bool place() const { return arc_seek_at(file, pos, ctx); }

private:
    HostBuf buf_;
    uint64_t cap_;
    uint64_t start_ = 0;  // file offset of the window's first byte
    uint64_t held_ = 0;   // bytes of the file it holds
};
