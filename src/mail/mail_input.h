// Where a mail reader stands in its file. The mail readers walk text by
// lines, look ahead and come back, and hand out offsets; they keep that
// position here, as their own, and take every byte through arc_read_at from
// it. The host's file position is the frame's: a lister leaves the file at
// its position only at the end of a step (arc_seek_at), where the frame reads
// the place the next step resumes from.
#pragma once

#include <cstdint>

#include "core/input.h"

struct MailInput {
    host_file_t* file;
    int64_t size;  // the file's, as the frame told it (negative: unknown)
    host_ctx_t* ctx;
    uint64_t pos = 0;

    MailInput(host_file_t* f, int64_t file_size, host_ctx_t* c, uint64_t at = 0)
        : file(f), size(file_size), ctx(c), pos(at) {}

    // Up to n bytes from the position, which moves past them.
    uint64_t read(void* buf, uint64_t n) {
        if (pos > static_cast<uint64_t>(INT64_MAX)) return 0;
        const uint64_t got = arc_read_at(file, static_cast<int64_t>(pos), buf, n, ctx);
        pos += got;
        return got;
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
    int64_t tell() const { return static_cast<int64_t>(pos); }
    // Leaves the host file at the position: before a service that reads from
    // the file's own position, and at the end of a listing step.
    bool place() const { return arc_seek_at(file, pos, ctx); }
};
