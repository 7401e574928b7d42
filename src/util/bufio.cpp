/*
 * Moves bytes between a host file and a heap buffer, so that small reads and writes seldom reach
 * the host. On the reading side, bufio_getc and bufio_read deliver from the buffer and call refill
 * once it runs dry. On the writing side, bufio_putc goes through bufio_write, which calls flush
 * when new bytes do not fit. Bytes still buffered reach the file only through bufio_writer_close,
 * so a writer must end with it.
 */
#include "util/bufio.h"

#include <cstring>

namespace {

// Reads the next piece of the extent; false when nothing more comes.
bool refill(bufio_reader_t* r, host_ctx_t* ctx) {
    // Cannot wrap: got is capped at want below, so consumed never passes limit.
    uint64_t left = r->limit - r->consumed;
    uint64_t want = left < r->size ? left : r->size;
    uint64_t got = want ? host_fread(r->buf, 1, want, r->file, ctx) : 0;
    if (got > want) got = want;  // a host that claims more than it was asked for
    r->consumed += got;
    // The new piece overwrites buf from its start, so callers must have taken every buffered byte
    // first.
    r->pos = 0;
    r->avail = got;
    return got != 0;
}

// Writes the buffered bytes; a short write marks the writer failed.
bool flush(bufio_writer_t* w, host_ctx_t* ctx) {
    if (w->failed) return false;
    if (!w->fill) return true;
    uint64_t put = host_fwrite(w->buf, 1, w->fill, w->file, ctx);
    if (put != w->fill) w->failed = 1;
    w->fill = 0;
    return !w->failed;
}

}  // namespace

bufio_reader_t* bufio_reader_create(host_file_t* f, uint64_t buffer_size, uint64_t limit, host_ctx_t* ctx) {
    if (!f || !ctx) return nullptr;
    if (!buffer_size) buffer_size = BUFIO_DEFAULT_SIZE;
    // The zeroed pos, avail and consumed make the first read go to refill.
    auto* r = static_cast<bufio_reader_t*>(host_calloc(1, sizeof(bufio_reader_t), ctx));
    if (!r) return nullptr;
    r->buf = static_cast<uint8_t*>(host_malloc(buffer_size, ctx));
    if (!r->buf) {
        host_free(r, ctx);
        return nullptr;
    }
    r->size = buffer_size;
    r->limit = limit;
    r->file = f;
    return r;
}

int bufio_getc(bufio_reader_t* r, uint8_t* byte, uint64_t* count, host_ctx_t* ctx) {
    if (!r || !byte || !count || !ctx) return BUFIO_BAD_READER_ARGS;
    *count = 0;
    if (!r->avail && !refill(r, ctx)) return BUFIO_END;
    *byte = r->buf[r->pos++];
    --r->avail;
    *count = 1;
    return BUFIO_OK;
}

int bufio_read(bufio_reader_t* r, void* dest, uint64_t n, uint64_t* count, host_ctx_t* ctx) {
    if (!r || !dest || !count || !ctx || n > r->size) return BUFIO_BAD_READER_ARGS;
    auto* out = static_cast<uint8_t*>(dest);
    *count = 0;
    if (r->avail >= n) {
        std::memcpy(out, r->buf + r->pos, n);
        r->pos += n;
        r->avail -= n;
        *count = n;
        return BUFIO_OK;
    }
    // Example: with size 8, avail 3 and n 5, the 3 buffered bytes are copied, refill fetches up to
    // 8 more, and 2 of those complete the request, leaving pos 2 and avail 6.
    uint64_t done = r->avail;
    std::memcpy(out, r->buf + r->pos, done);
    r->pos += done;
    r->avail = 0;
    // n fits the buffer, so one refill holds the rest unless the extent or the
    // file ends first.
    if (refill(r, ctx)) {
        uint64_t more = n - done < r->avail ? n - done : r->avail;
        std::memcpy(out + done, r->buf, more);
        r->pos = more;
        r->avail -= more;
        done += more;
    }
    *count = done;
    return done || !n ? BUFIO_OK : BUFIO_END;
}

void bufio_reader_free(bufio_reader_t* r, host_ctx_t* ctx) {
    if (!r || !ctx) return;
    host_free(r->buf, ctx);
    host_free(r, ctx);
}

bufio_writer_t* bufio_writer_create(host_file_t* f, uint64_t buffer_size, host_ctx_t* ctx) {
    if (!f || !ctx) return nullptr;
    if (!buffer_size) buffer_size = BUFIO_DEFAULT_SIZE;
    auto* w = static_cast<bufio_writer_t*>(host_calloc(1, sizeof(bufio_writer_t), ctx));
    if (!w) return nullptr;
    w->buf = static_cast<uint8_t*>(host_malloc(buffer_size, ctx));
    if (!w->buf) {
        host_free(w, ctx);
        return nullptr;
    }
    w->size = buffer_size;
    w->file = f;
    return w;
}

int bufio_putc(bufio_writer_t* w, uint8_t byte, uint64_t* count, host_ctx_t* ctx) {
    return bufio_write(w, &byte, 1, count, ctx);
}

int bufio_write(bufio_writer_t* w, const void* src, uint64_t n, uint64_t* count, host_ctx_t* ctx) {
    if (!w || !src || !count || !ctx || n > w->size) return BUFIO_BAD_WRITER_ARGS;
    *count = 0;
    // fill never exceeds size, so the subtraction cannot wrap. With size 8 and fill 6, 2 bytes
    // still fit without a flush, while 3 force one and then land at offset 0.
    if (n > w->size - w->fill && !flush(w, ctx)) return BUFIO_WRITE_FAILED;
    // Catches an earlier failure when the new bytes would fit and no flush was tried.
    if (w->failed) return BUFIO_WRITE_FAILED;
    std::memcpy(w->buf + w->fill, src, n);
    w->fill += n;
    *count = n;
    return BUFIO_OK;
}

int bufio_writer_close(bufio_writer_t* w, host_ctx_t* ctx) {
    if (!w || !ctx) return BUFIO_BAD_WRITER_ARGS;
    // The result is kept in a local because w is gone by the return.
    bool ok = flush(w, ctx);
    host_free(w->buf, ctx);
    host_free(w, ctx);
    return ok ? BUFIO_OK : BUFIO_WRITE_FAILED;
}
