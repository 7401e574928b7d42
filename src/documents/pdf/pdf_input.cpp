// The one 64 KiB window through which a document is read, and the same
// window over a buffer (a decoded object stream). The window moves only when
// an offset outside it is asked for; near the end of the file it is placed so
// that it ends exactly at the end, and a file no larger than the window is
// read once. The window is filled through arc_read_at, so the host file's own
// position plays no part. A window rather than the whole file: a document is
// read at scattered offsets (cross-reference data at the end, objects
// anywhere), and may be larger than what one reader may hold.
#include <cstring>

#include "core/input.h"
#include "documents/pdf/pdf_input.h"

int pdf_input_open(pdf_input_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    *out = nullptr;
    auto* in = static_cast<pdf_input_t*>(host_calloc(1, sizeof(pdf_input_t), ctx));
    if (!in) return ARCERR_NO_MEMORY;
    in->buf = static_cast<uint8_t*>(host_malloc(PDF_WINDOW, ctx));
    if (!in->buf) {
        host_free(in, ctx);
        return ARCERR_NO_MEMORY;
    }
    in->file = f;
    in->ctx = ctx;
    in->size = size_known ? size : 0;
    in->capacity = PDF_WINDOW;
    *out = in;
    return ARCERR_OK;
}

int pdf_input_open_memory(pdf_input_t** out, uint8_t* buf, uint64_t len, host_ctx_t* ctx) {
    if (!buf && len) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    auto* in = static_cast<pdf_input_t*>(host_calloc(1, sizeof(pdf_input_t), ctx));
    if (!in) return ARCERR_NO_MEMORY;
    in->ctx = ctx;
    in->buf = buf;
    in->size = len;
    in->valid = static_cast<uint32_t>(len);
    in->capacity = static_cast<uint32_t>(len);
    *out = in;
    return ARCERR_OK;
}

void pdf_input_close(pdf_input_t** in, host_ctx_t* ctx) {
    if (!in || !*in) return;
    host_free((*in)->buf, ctx);
    host_free(*in, ctx);
    *in = nullptr;
}

int pdf_input_fill(pdf_input_t* in, uint64_t offset) {
    if (!in) return ARCERR_BAD_HANDLE;
    if (!in->file) return in->valid == in->size ? ARCERR_OK : ARCERR_BAD_HANDLE;
    if (in->start == 0 && in->valid == in->size && in->size > 0) return ARCERR_OK;  // the whole file is here
    if (offset >= in->size) return ARCERR_READ;
    uint64_t start = offset;
    uint64_t n = in->capacity;
    if (in->size <= in->capacity) {
        start = 0;
        n = in->size;
    } else if (in->size - offset < in->capacity) {
        start = in->size - in->capacity;
    }
    in->valid = 0;
    in->start = start;
    uint64_t got = arc_read_at(in->file, start, in->buf, n, in->ctx);
    in->valid = static_cast<uint32_t>(got);
    return got == n ? ARCERR_OK : ARCERR_READ;
}

int pdf_input_at(const uint8_t** p, uint32_t* count, uint64_t offset, pdf_input_t* in) {
    *count = 0;
    *p = nullptr;
    if (offset >= in->size) return ARCERR_READ;
    if (offset < in->start || offset >= in->start + in->valid) {
        int rc = pdf_input_fill(in, offset);
        if (rc) return rc;
        if (offset < in->start || offset >= in->start + in->valid) return ARCERR_READ;
    }
    *p = in->buf + (offset - in->start);
    *count = static_cast<uint32_t>(in->start + in->valid - offset);
    return ARCERR_OK;
}

uint64_t pdf_input_copy(uint8_t* buf, uint64_t n, uint64_t offset, pdf_input_t* in) {
    uint64_t got = 0;
    while (got < n) {
        const uint8_t* b;
        uint32_t have;
        if (pdf_input_at(&b, &have, offset + got, in)) break;
        uint64_t take = have < n - got ? have : n - got;
        std::memcpy(buf + got, b, take);
        got += take;
    }
    return got;
}

int pdf_input_want(const uint8_t** p, uint32_t* count, uint64_t off, uint32_t want, pdf_input_t* in) {
    int rc = pdf_input_at(p, count, off, in);
    if (rc) return rc;
    if (*count < want && in->file && off + *count < in->size) {
        rc = pdf_input_fill(in, off);
        if (rc && rc != ARCERR_READ) return rc;
        return pdf_input_at(p, count, off, in);
    }
    return ARCERR_OK;
}

int pdf_byte_slow(pdf_input_t* in, uint64_t off, uint8_t* c) {
    const uint8_t* p;
    uint32_t n;
    int rc = pdf_input_at(&p, &n, off, in);
    if (rc) return rc;
    *c = *p;
    return ARCERR_OK;
}

bool pdf_match(pdf_input_t* in, uint64_t off, const char* text, uint32_t n) {
    const uint8_t* p;
    uint32_t have;
    if (pdf_input_want(&p, &have, off, n, in) || have < n) return false;
    return std::memcmp(p, text, n) == 0;
}

bool pdf_find_forward(pdf_input_t* in, uint64_t from, uint64_t limit, const char* text, uint32_t n, uint64_t* at) {
    const uint64_t end = limit > in->size ? in->size : limit;
    while (from + n <= end) {
        const uint8_t* p;
        uint32_t have;
        if (pdf_input_want(&p, &have, from, n, in) || have < n) return false;
        uint64_t span = have;
        if (span > end - from) span = end - from;
        for (uint64_t i = 0; i + n <= span;) {
            const void* hit = std::memchr(p + i, text[0], span - n + 1 - i);
            if (!hit) break;
            i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
            if (std::memcmp(p + i, text, n) == 0) {
                *at = from + i;
                return true;
            }
            ++i;
        }
        if (span < n) return false;
        from += span - n + 1;
    }
    return false;
}

bool pdf_find_backward(pdf_input_t* in, uint64_t from, uint64_t stop, const char* text, uint32_t n, uint64_t* at) {
    // The last match that starts at or before from and at or after stop.
    if (in->size < n) return false;
    if (from > in->size - n) from = in->size - n;
    if (from < stop) return false;
    const uint64_t window = in->capacity ? in->capacity : PDF_WINDOW;
    for (;;) {
        // The window's span ends where a match at from would; it starts no
        // lower than stop.
        const uint64_t lo = from + n < stop + window ? stop : from + n - window;
        const uint8_t* p;
        uint32_t have;
        if (pdf_input_want(&p, &have, lo, static_cast<uint32_t>(from - lo) + n, in)) return false;
        if (have < from - lo + n) {
            // The window could not hold the span: take what it holds.
            if (have < n) return false;
            from = lo + have - n;
        }
        for (uint64_t i = from - lo + 1; i-- > 0;) {
            if (p[i] == static_cast<uint8_t>(text[0]) && std::memcmp(p + i, text, n) == 0) {
                *at = lo + i;
                return true;
            }
        }
        if (lo == stop) return false;
        from = lo - 1;  // matches starting before lo were not looked at
    }
}
