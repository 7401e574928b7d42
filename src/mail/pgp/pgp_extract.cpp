// Writing the member of an OpenPGP message: the literal data (walked to
// afresh, so extraction does not depend on where a listing stopped), the
// armour decoded, or the signed text with its dash escapes undone. The two
// text forms are streamed: a window filled through arc_read_at (4 KiB for
// the armour, 32 KiB for the signed text) moves over text of any length.
#include <cstring>

#include "core/input.h"
#include "core/output.h"
#include "mail/pgp/pgp.h"
#include "codecs/base64.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kTextBuf = 32768;

int extract_literal(pgp_state_t* st, host_file_t* out, host_ctx_t* ctx) {
    for (;;) {
        uint64_t got = 0;
        int rc = pgp_read_packet(st, &st->literal, st->out, PGP_BUF, &got);
        if (rc) return rc;
        if (got == 0) return ARCERR_OK;
        if ((rc = arc_write_charged(out, st->out, got, &ctx->progress, 0, ctx))) return rc;
    }
}

// Reads the next n bytes at *at (arc_read_at) and moves past them.
uint64_t read_on(host_file_t* f, uint64_t* at, uint8_t* buf, uint64_t n, host_ctx_t* ctx) {
    if (*at > static_cast<uint64_t>(INT64_MAX)) return 0;
    const uint64_t got = arc_read_at(f, static_cast<int64_t>(*at), buf, n, ctx);
    *at += got;
    return got;
}

int extract_armour(const arc_member_t* m, host_file_t* f, host_file_t* out, host_ctx_t* ctx) {
    if (m->offset > static_cast<uint64_t>(INT64_MAX)) return ARCERR_READ;
    uint64_t at = m->offset;
    HostBuf in(ctx), obuf(ctx);
    if (!in.alloc(PGP_BUF) || !obuf.alloc(PGP_BUF)) return ARCERR_NO_MEMORY;
    b64_stream_t* s = nullptr;
    if (b64_create(&s, ctx) != PumpStatus::Ok) return ARCERR_BAD_TABLE;
    // The checksum line ("=" at a line start) ends the data.
    if (b64_set_pad_line_end(s, 1) != PumpStatus::Ok) {
        b64_destroy(s, ctx);
        return ARCERR_BAD_TABLE;
    }
    // The data starts at a line start.
    uint8_t lf = '\n';
    s->next_in = &lf;
    s->avail_in = 1;
    s->next_out = obuf.data();
    s->avail_out = PGP_BUF;
    PumpStatus st = b64_decode(s);
    uint64_t left = m->packed;
    int rc = ARCERR_OK;
    bool done = false;
    while (left > 0 && !done && rc == ARCERR_OK) {
        const uint64_t want = left < uint64_t(PGP_BUF) ? left : uint64_t(PGP_BUF);
        const uint64_t n = read_on(f, &at, in.data(), want, ctx);
        if (n == 0) {
            rc = ARCERR_READ;
            break;
        }
        left -= n;
        s->next_in = in.data();
        s->avail_in = n;
        while (s->avail_in > 0) {
            s->next_out = obuf.data();
            s->avail_out = PGP_BUF;
            const uint64_t before = s->avail_in;
            st = b64_decode(s);
            const uint64_t made = PGP_BUF - s->avail_out;
            if ((rc = arc_write_charged(out, obuf.data(), made, &ctx->progress, 0, ctx))) break;
            if (st == PumpStatus::End || b64_failed(st)) {
                done = true;
                break;
            }
            if (made == 0 && s->avail_in == before) {
                done = true;
                if (s->avail_in) rc = ARCERR_BAD_DATA;
                break;
            }
        }
    }
    b64_destroy(s, ctx);
    if (rc) return rc;
    return st == PumpStatus::Ok || st == PumpStatus::End ? ARCERR_OK : ARCERR_BAD_DATA;
}

// Undoes dash escapes: a line that starts "- " loses those two bytes.
// Writers escape every line that starts with '-' this way, and many escape
// lines that start "From " as well.
class Unescape {
public:
    Unescape(uint8_t* buf, host_file_t* out, host_ctx_t* ctx, bool line_start)
        : buf_(buf), out_(out), ctx_(ctx), line_start_(line_start) {}

    [[nodiscard]] int feed(const uint8_t* p, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
            int rc = step(p[i]);
            if (rc) return rc;
        }
        return ARCERR_OK;
    }
    [[nodiscard]] int finish() {
        int rc = ARCERR_OK;
        if (held_ >= 1) rc = put('-');
        if (!rc && held_ == 2) rc = put(' ');
        held_ = 0;
        return rc ? rc : flush();
    }

private:
    int step(uint8_t c) {
        if (held_ == 1) {
            if (c == ' ') {
                held_ = 2;
                return ARCERR_OK;
            }
            held_ = 0;
            int rc = put('-');
            return rc ? rc : plain(c);
        }
        if (held_ == 2) {
            held_ = 0;
            return plain(c);
        }
        if (line_start_ && c == '-') {
            held_ = 1;
            line_start_ = false;
            return ARCERR_OK;
        }
        return plain(c);
    }
    int plain(uint8_t c) {
        line_start_ = c == '\n';
        return put(c);
    }
    int put(uint8_t c) {
        if (len_ == kTextBuf) {
            int rc = flush();
            if (rc) return rc;
        }
        buf_[len_++] = c;
        return ARCERR_OK;
    }
    int flush() {
        int rc = arc_write_charged(out_, buf_, len_, &ctx_->progress, 0, ctx_);
        len_ = 0;
        return rc;
    }

    uint8_t* buf_;
    host_file_t* out_;
    host_ctx_t* ctx_;
    bool line_start_;
    int held_ = 0;
    uint64_t len_ = 0;
};

int extract_text(const arc_member_t* m, host_file_t* f, host_file_t* out, host_ctx_t* ctx) {
    if (m->offset == 0 || m->offset > static_cast<uint64_t>(INT64_MAX)) return ARCERR_BAD_HANDLE;
    uint64_t at = m->offset - 1;
    uint8_t byte = 0;
    if (read_on(f, &at, &byte, 1, ctx) != 1) return ARCERR_BAD_HANDLE;
    const int before = byte;
    HostBuf in(ctx), obuf(ctx);
    if (!in.alloc(kTextBuf) || !obuf.alloc(kTextBuf)) return ARCERR_NO_MEMORY;
    Unescape text(obuf.data(), out, ctx, before == '\n');
    uint64_t left = m->size;
    while (left > 0) {
        const uint64_t want = left < kTextBuf ? left : kTextBuf;
        const uint64_t n = read_on(f, &at, in.data(), want, ctx);
        if (n == 0) {
            int rc = text.finish();
            return rc ? rc : ARCERR_READ;
        }
        left -= n;
        int rc = text.feed(in.data(), n);
        if (rc) return rc;
    }
    return text.finish();
}

}  // namespace

int pgp_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->flags & ARCFLAG_ENCRYPTED) return ARCERR_ALL_ENCRYPTED;
    host_ctx_t* ctx = &h->ctx;
    pgp_state_t* st = nullptr;
    int rc = pgp_open(&st, h->file, h->file_size, ctx);
    if (rc) return rc;
    if (st->form == PGP_CLEARSIGNED) {
        rc = extract_text(m, h->file, out, ctx);
    } else if (st->form == PGP_ARMOURED) {
        rc = extract_armour(m, h->file, out, ctx);
    } else {
        arc_member_t found{};
        rc = pgp_next_entry(st, &found, h->file, ctx);
        if (rc == ARCERR_OK && (found.flags & ARCFLAG_ENCRYPTED)) rc = ARCERR_ALL_ENCRYPTED;
        if (rc == ARCERR_OK) rc = extract_literal(st, out, ctx);
    }
    pgp_close(st, ctx);
    return rc;
}
