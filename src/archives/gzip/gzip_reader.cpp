#include "archives/gzip/gzip_reader.h"

#include <cstring>

#include "core/input.h"
#include "archives/gzip/gzip_probe.h"

namespace {

constexpr uint32_t kWantDefault = 8192;
constexpr uint64_t kMaxLoad = 1u << 30;  // the largest single host read

// An input that ended inside a member (Stalled) is no failure: reading may
// go on once the file has grown.
bool failed(const gzr_state_t* st) { return st->err != PumpStatus::Ok && st->err != PumpStatus::Stalled; }

void gzr_set_error(gzr_state_t* st, PumpStatus code) {
    st->err = code;
    if (failed(st)) st->have = 0;
}

// Reads up to len bytes; a read of nothing marks the end of the input.
int gzr_load(gzr_state_t* st, uint8_t* buf, uint64_t len, uint64_t* have) {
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
    return 0;
}

// Moves the unread input to the buffer's start and fills the rest.
int avail(gzr_state_t* st) {
    if (failed(st)) return -1;
    if (!st->eof) {
        ZlibPump& s = st->strm;
        if (s.avail_in) std::memmove(st->in, s.next_in, s.avail_in);
        uint64_t got = 0;
        if (gzr_load(st, st->in + s.avail_in, st->size - s.avail_in, &got) == -1) return -1;
        s.avail_in += got;
        s.next_in = st->in;
    }
    return 0;
}

// Makes the buffers and the inflate stream on first use: 0, or -1 with
// NoMemory stored.
int make_buffers(gzr_state_t* st) {
    if (st->size) return 0;
    ZlibPump& s = st->strm;
    st->in = static_cast<uint8_t*>(host_malloc(st->want, st->ctx));
    st->out = static_cast<uint8_t*>(host_malloc(uint64_t(st->want) * 2, st->ctx));
    if (!st->in || !st->out || zlib_pump_create(&s, ZLIB_FRAMING_GZIP, st->ctx) != PumpStatus::Ok) {
        if (st->in) host_free(st->in, st->ctx);
        if (st->out) host_free(st->out, st->ctx);
        st->in = st->out = nullptr;
        gzr_set_error(st, PumpStatus::NoMemory);
        return -1;
    }
    st->size = st->want;
    return 0;
}

// Decides how to read: gzip decoding, or a plain copy of a file that does
// not start as gzip.
int gzr_look(gzr_state_t* st) {
    ZlibPump& s = st->strm;
    if (make_buffers(st) == -1) return -1;
    if (st->junk != 0) {
        if (failed(st)) return -1;
        if (avail(st) == -1) return -1;
        if (!s.avail_in) return 0;
        if (s.avail_in >= 4 && gzip_probe_at(s.next_in, s.avail_in) == ProbeAnswer::Yes && s.next_in[GZIP_FLAGS_AT] < 32) {
            (void)zlib_pump_reset(&s);
            st->how = GZR_GZIP;
            st->direct = 0;
            st->junk = 1;
            return 0;
        }
        // Not gzip: what is there is the content, and so is the rest.
        std::memcpy(st->out, s.next_in, s.avail_in);
        st->next = st->out;
        st->have = s.avail_in;
        s.avail_in = 0;
        st->how = GZR_COPY;
        st->direct = 1;
        return 0;
    }
    // A member has ended: whatever follows is tried as the next member.
    (void)zlib_pump_reset(&s);
    st->how = GZR_GZIP;
    st->junk = 1;
    st->direct = 0;
    return 0;
}

// Inflates into the output set up in strm until it is full or the member
// ends. The bytes made count as available output, also on failure.
// Not pump_drive_run: this is a pull reader (the caller asks for n bytes),
// and between steps it decides where one member ends and whether what
// follows is another member or trailing bytes to ignore, which a loop that
// runs to the stream's end cannot ask.
int gzr_decomp(gzr_state_t* st) {
    ZlibPump& s = st->strm;
    const uint64_t had = s.avail_out;
    PumpStatus ret = PumpStatus::Ok;
    int rc = 0;
    do {
        if (!s.avail_in && avail(st) == -1) {
            rc = -1;
            break;
        }
        if (!s.avail_in) {
            // Input that ends where a following member could start is a
            // clean end; inside a member it is a truncated member.
            if (!(st->junk == 1 && st->members && s.total_in == 0)) gzr_set_error(st, PumpStatus::Stalled);
            st->how = GZR_LOOK;
            break;
        }
        ret = zlib_pump_run(&s);
        if (s.avail_out < had) st->junk = 0;
        if (ret == PumpStatus::Misuse || ret == PumpStatus::NoMemory) {
            gzr_set_error(st, ret);
            rc = -1;
            break;
        }
        if (ret == PumpStatus::BadData) {
            if (st->junk == 1 && st->members) {
                // Bytes after the last member that are no gzip: ignored.
                s.avail_in = 0;
                st->eof = 1;
                st->how = GZR_LOOK;
                break;
            }
            gzr_set_error(st, PumpStatus::BadData);
            rc = -1;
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

// Refills the output buffer.
int gzr_fetch(gzr_state_t* st) {
    ZlibPump& s = st->strm;
    do {
        switch (st->how) {
            case GZR_LOOK:
                if (gzr_look(st) == -1) return -1;
                if (st->how == GZR_LOOK) return 0;
                break;
            case GZR_COPY: {
                uint64_t got = 0;
                if (gzr_load(st, st->out, uint64_t(st->size) * 2, &got) == -1) return -1;
                st->have = static_cast<uint32_t>(got);
                st->next = st->out;
                return 0;
            }
            case GZR_GZIP:
                s.avail_out = st->size * 2;
                s.next_out = st->out;
                if (gzr_decomp(st) == -1) return -1;
                break;
            default:
                gzr_set_error(st, PumpStatus::Misuse);
                return -1;
        }
    } while (!st->have && (!st->eof || s.avail_in));
    return 0;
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
            st->past = !failed;
            break;
        } else if (st->how == GZR_LOOK || len < uint64_t(st->size) * 2) {
            // Small reads go through the output buffer; what a failing fetch
            // made is delivered before the failure counts.
            if (gzr_fetch(st) == -1) failed = true;
            continue;
        } else if (st->how == GZR_COPY) {
            gzr_load(st, buf, len, &n);
        } else {
            const uint64_t ask = len < (1u << 30) ? len : (1u << 30);
            st->strm.avail_out = ask;
            st->strm.next_out = buf;
            if (gzr_decomp(st) == -1) failed = true;
            n = st->have;
            st->have = 0;
        }
        len -= n;
        buf += n;
        got += n;
        st->pos += n;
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
    st->want = kWantDefault;
    st->direct = 1;
    st->junk = -1;
    st->how = GZR_LOOK;
    return st;
}

uint64_t gzr_read(gzr_state_t* st, void* buf, uint64_t n) {
    if (!valid(st) || failed(st)) return 0;
    if (n > static_cast<uint64_t>(gzr_intmax())) {
        gzr_set_error(st, PumpStatus::Misuse);
        return 0;
    }
    if (!n) return 0;
    if (!buf) {
        gzr_set_error(st, PumpStatus::Misuse);
        return 0;
    }
    return gzr_read_internal(st, static_cast<uint8_t*>(buf), n);
}

int gzr_intmax() { return 0x7FFFFFFF; }

int gzr_buffer(gzr_state_t* st, uint32_t size) {
    if (!valid(st) || st->size || size > UINT32_MAX / 2) return -1;
    st->want = size < 8 ? 8 : size;
    return 0;
}

void gzr_clearerr(gzr_state_t* st) {
    if (!valid(st)) return;
    st->eof = 0;
    st->past = 0;
    gzr_set_error(st, PumpStatus::Ok);
}

int gzr_direct(gzr_state_t* st) {
    if (!valid(st)) return 0;
    // Until the reader has looked at its input it cannot tell.
    if (st->how == GZR_LOOK && !st->have) (void)gzr_look(st);
    return st->direct;
}

uint64_t gzr_fread(void* buf, uint64_t size, uint64_t nitems, gzr_state_t* st) {
    if (!valid(st) || failed(st)) return 0;
    if (!size) return 0;
    if (nitems > UINT64_MAX / size) {
        gzr_set_error(st, PumpStatus::Misuse);
        return 0;
    }
    const uint64_t len = size * nitems;
    if (!len) return 0;
    if (!buf) {
        gzr_set_error(st, PumpStatus::Misuse);
        return 0;
    }
    return gzr_read_internal(st, static_cast<uint8_t*>(buf), len) / size;
}

int gzr_getc(gzr_state_t* st) {
    if (!valid(st) || failed(st)) return -1;
    if (st->have) {
        --st->have;
        ++st->pos;
        return *st->next++;
    }
    uint8_t c;
    return gzr_read_internal(st, &c, 1) == 1 ? c : -1;
}

int gzr_ungetc(int c, gzr_state_t* st) {
    if (!valid(st) || failed(st)) return -1;
    if (c < 0) return -1;
    if (make_buffers(st) == -1) return -1;
    const uint64_t room = uint64_t(st->size) * 2;
    if (st->have == 0) {
        // Put at the buffer's end, so more can be put back in front of it.
        st->next = st->out + room - 1;
    } else if (st->have == room) {
        gzr_set_error(st, PumpStatus::BadData);
        return -1;
    } else if (st->next == st->out) {
        // Slide what is there up to the end to make room in front.
        uint8_t* to = st->out + room - st->have;
        std::memmove(to, st->next, st->have);
        st->next = to;
    }
    st->next = st->have ? st->next - 1 : st->next;
    *const_cast<uint8_t*>(st->next) = static_cast<uint8_t>(c);
    ++st->have;
    st->past = 0;
    --st->pos;
    return c;
}

char* gzr_gets(gzr_state_t* st, char* buf, int len) {
    if (!valid(st) || !buf || len < 1 || failed(st)) return nullptr;
    int n = 0;
    while (n < len - 1) {
        const int c = gzr_getc(st);
        if (c < 0) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (!n) return nullptr;
    buf[n] = 0;
    return buf;
}

const char* gzr_error(gzr_state_t* st, PumpStatus* code) {
    if (!valid(st)) return nullptr;
    if (code) *code = st->err;
    return st->err == PumpStatus::NoMemory ? "out of memory" : "";
}

PumpStatus gzr_close(gzr_state_t* st) {
    if (!valid(st)) return PumpStatus::Misuse;
    host_ctx_t* ctx = st->ctx;
    if (st->size) {
        zlib_pump_free(&st->strm);
        host_free(st->in, ctx);
        host_free(st->out, ctx);
    }
    const PumpStatus rc = st->err == PumpStatus::Stalled ? PumpStatus::Stalled : PumpStatus::Ok;
    host_free(st, ctx);
    return rc;
}
