#include "archives/gzip/gzip_reader.h"

#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "core/pump_errors.h"
#include "archives/gzip/gzip_probe.h"

namespace {

constexpr uint32_t kBufferSize = 8192;  // the input buffer's; the output's is twice it
constexpr uint64_t kMaxLoad = 1u << 30;  // the largest single host read
constexpr uint64_t kMaxRequest = 0x7FFFFFFF;  // the largest request one gzr_read takes

// An input that ended inside a member (ARCERR_UNEXPECTED_EOF) is no
// failure: reading may go on once the file has grown.
bool failed(const gzr_state_t* st) { return st->err != ARCERR_OK && st->err != ARCERR_UNEXPECTED_EOF; }

// Keeps the code and answers it.
int gzr_set_error(gzr_state_t* st, int code) {
    st->err = code;
    if (failed(st)) st->have = 0;
    return code;
}

// Reads up to len bytes; a read of nothing marks the end of the input.
void gzr_load(gzr_state_t* st, uint8_t* buf, uint64_t len, uint64_t* have) {
    *have = 0;
    while (*have < len) {
        const uint64_t ask = len - *have < kMaxLoad ? len - *have : kMaxLoad;
        const uint64_t got = arc_read_on(st->file, &st->at, buf + *have, ask, st->ctx);
        if (!got) {
            st->eof = 1;
            break;
        }
        *have += got;
    }
}

// Moves the unread input to the buffer's start and fills the rest; the
// stored failure, or ARCERR_OK.
int avail(gzr_state_t* st) {
    if (failed(st)) return st->err;
    if (!st->eof) {
        ZlibPump& s = st->strm;
        if (s.avail_in) std::memmove(st->in, s.next_in, s.avail_in);
        uint64_t got = 0;
        gzr_load(st, st->in + s.avail_in, st->size - s.avail_in, &got);
        s.avail_in += got;
        s.next_in = st->in;
    }
    return ARCERR_OK;
}

// Makes the buffers and the inflate stream on first use: ARCERR_OK, or the
// failure, stored.
int make_buffers(gzr_state_t* st) {
    if (st->size) return ARCERR_OK;
    ZlibPump& s = st->strm;
    st->in = static_cast<uint8_t*>(host_malloc(kBufferSize, st->ctx));
    st->out = static_cast<uint8_t*>(host_malloc(uint64_t(kBufferSize) * 2, st->ctx));
    const PumpStatus made = st->in && st->out ? zlib_pump_create(&s, ZLIB_FRAMING_GZIP, st->ctx) : PumpStatus::NoMemory;
    if (made != PumpStatus::Ok) {
        if (st->in) host_free(st->in, st->ctx);
        if (st->out) host_free(st->out, st->ctx);
        st->in = st->out = nullptr;
        return gzr_set_error(st, arc_pump_error(made));
    }
    st->size = kBufferSize;
    return ARCERR_OK;
}

// Decides how to read: gzip decoding, or a plain copy of a file that does
// not start as gzip. ARCERR_OK, or the failure.
int gzr_look(gzr_state_t* st) {
    ZlibPump& s = st->strm;
    if (int rc = make_buffers(st)) return rc;
    if (st->junk != 0) {
        if (int rc = avail(st)) return rc;
        if (!s.avail_in) return ARCERR_OK;
        if (s.avail_in >= 4 && gzip_probe_at(s.next_in, s.avail_in) == ProbeAnswer::Yes && s.next_in[GZIP_FLAGS_AT] < 32) {
            (void)zlib_pump_reset(&s);
            st->how = GZR_GZIP;
            st->junk = 1;
            return ARCERR_OK;
        }
        // Not gzip: what is there is the content, and so is the rest.
        std::memcpy(st->out, s.next_in, s.avail_in);
        st->next = st->out;
        st->have = s.avail_in;
        s.avail_in = 0;
        st->how = GZR_COPY;
        return ARCERR_OK;
    }
    // A member has ended: whatever follows is tried as the next member.
    (void)zlib_pump_reset(&s);
    st->how = GZR_GZIP;
    st->junk = 1;
    return ARCERR_OK;
}

// Inflates into the output set up in strm until it is full or the member
// ends. The bytes made count as available output, also on failure, whose
// code it answers (stored); else ARCERR_OK.
// Not pump_drive_run: this is a pull reader (the caller asks for n bytes),
// and between steps it decides where one member ends and whether what
// follows is another member or trailing bytes to ignore, which a loop that
// runs to the stream's end cannot ask.
int gzr_decomp(gzr_state_t* st) {
    ZlibPump& s = st->strm;
    const uint64_t had = s.avail_out;
    PumpStatus ret = PumpStatus::Ok;
    int rc = ARCERR_OK;
    do {
        if (!s.avail_in && (rc = avail(st)) != ARCERR_OK) break;
        if (!s.avail_in) {
            // Input that ends where a following member could start is a
            // clean end; inside a member it is a truncated member.
            if (!(st->junk == 1 && st->members && s.total_in == 0)) gzr_set_error(st, ARCERR_UNEXPECTED_EOF);
            st->how = GZR_LOOK;
            break;
        }
        ret = zlib_pump_run(&s);
        if (s.avail_out < had) st->junk = 0;
        // zlib answers BadData for damage, NoMemory, and Misuse for a call it
        // refused; Stalled asks for input, which the loop gives.
        if (ret == PumpStatus::BadData && st->junk == 1 && st->members) {
            // Bytes after the last member that are no gzip: ignored.
            s.avail_in = 0;
            st->eof = 1;
            st->how = GZR_LOOK;
            break;
        }
        if (pump_failed(ret)) {
            rc = gzr_set_error(st, arc_pump_error(ret));
            break;
        }
    } while (s.avail_out && ret != PumpStatus::End);
    st->have = static_cast<uint32_t>(had - s.avail_out);
    st->next = s.next_out - st->have;
    if (ret == PumpStatus::End) {
        st->junk = 0;
        st->members += 1;
        st->how = GZR_LOOK;
    }
    return rc;
}

// Refills the output buffer: ARCERR_OK, or the failure.
int gzr_fetch(gzr_state_t* st) {
    ZlibPump& s = st->strm;
    do {
        switch (st->how) {
            case GZR_LOOK:
                if (int rc = gzr_look(st)) return rc;
                if (st->how == GZR_LOOK) return ARCERR_OK;
                break;
            case GZR_COPY: {
                uint64_t got = 0;
                gzr_load(st, st->out, uint64_t(st->size) * 2, &got);
                st->have = static_cast<uint32_t>(got);
                st->next = st->out;
                return ARCERR_OK;
            }
            case GZR_GZIP:
                s.avail_out = st->size * 2;
                s.next_out = st->out;
                if (int rc = gzr_decomp(st)) return rc;
                break;
            default: return gzr_set_error(st, ARCERR_BAD_HANDLE);
        }
    } while (!st->have && (!st->eof || s.avail_in));
    return ARCERR_OK;
}

uint64_t gzr_read_internal(gzr_state_t* st, uint8_t* buf, uint64_t len) {
    uint64_t got = 0;
    bool failed = false;
    while (len) {
        uint64_t n = 0;
        if (st->have) {
            n = st->have < len ? st->have : len;
            std::memcpy(buf, st->next, n);
            st->next += n;
            st->have -= static_cast<uint32_t>(n);
        } else if (failed || (st->eof && !st->strm.avail_in)) {
            break;
        } else if (st->how == GZR_LOOK || len < uint64_t(st->size) * 2) {
            // Small reads go through the output buffer; what a failing fetch
            // made is delivered before the failure counts.
            if (gzr_fetch(st) != ARCERR_OK) failed = true;
            continue;
        } else if (st->how == GZR_COPY) {
            gzr_load(st, buf, len, &n);
        } else {
            const uint64_t ask = len < (1u << 30) ? len : (1u << 30);
            st->strm.avail_out = ask;
            st->strm.next_out = buf;
            if (gzr_decomp(st) != ARCERR_OK) failed = true;
            n = st->have;
            st->have = 0;
        }
        len -= n;
        buf += n;
        got += n;
    }
    return got;
}

bool valid(const gzr_state_t* st) { return st && st->mode == GZR_MODE_READ; }

}  // namespace

gzr_state_t* gzr_open(host_file_t* f, host_ctx_t* ctx) {
    if (!f || !ctx) return nullptr;
    auto* st = static_cast<gzr_state_t*>(host_calloc(1, sizeof(gzr_state_t), ctx));
    if (!st) return nullptr;
    st->mode = GZR_MODE_READ;
    st->file = f;
    st->ctx = ctx;
    st->junk = -1;
    st->how = GZR_LOOK;
    return st;
}

uint64_t gzr_read(gzr_state_t* st, void* buf, uint64_t n) {
    if (!valid(st) || failed(st) || !n) return 0;
    if (n > kMaxRequest || !buf) {
        gzr_set_error(st, ARCERR_BAD_HANDLE);
        return 0;
    }
    return gzr_read_internal(st, static_cast<uint8_t*>(buf), n);
}

int gzr_error(const gzr_state_t* st) { return valid(st) ? st->err : ARCERR_BAD_HANDLE; }

int gzr_close(gzr_state_t* st) {
    if (!valid(st)) return ARCERR_BAD_HANDLE;
    host_ctx_t* ctx = st->ctx;
    if (st->size) {
        zlib_pump_free(&st->strm);
        host_free(st->in, ctx);
        host_free(st->out, ctx);
    }
    const int rc = st->err == ARCERR_UNEXPECTED_EOF ? ARCERR_UNEXPECTED_EOF : ARCERR_OK;
    host_free(st, ctx);
    return rc;
}
