// The byte layers under the packet parser: the file, the body of the
// compressed packet the stream may sit in (its partial lengths undone), the
// decompressor, and the body of one packet of the stream. The file is read
// through arc_read_at from the state's own offset. The file and the
// decompressor's output are each read ahead in pieces of PGP_BUF, and a
// body's pieces are walked through what they hold without the layers' calls:
// a body in partial lengths of one byte is a length octet and a data byte at
// a time, and with a host read (or a decompressor step) for each, 16 MB of
// them took 16 s.
#include <cstring>

#include "core/input.h"
#include "core/pump_drive.h"
#include "core/pump_errors.h"
#include "mail/pgp/pgp.h"
#include "mail/pgp/pgp_probe.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

struct pgp_decoder_t {
    PumpDrive drive;
    PumpFeed feed;  // over st->in, refilled from the compressed packet's body
    uint8_t ahead[PGP_BUF];  // decoded and not yet read: ahead[pos..len)
    uint64_t pos, len;
    int failed;     // how the last decoding ended, told once ahead is read
};

namespace {

// pgp_new_length_value's body, which the walk through held pieces takes
// inline: once a byte, the call cost as much as the rest of the walk.
[[gnu::always_inline]] inline void new_length_value(const uint8_t* o, uint64_t* length, uint32_t* kind) {
    if (o[0] < 192) {
        *length = o[0];
        *kind = 0;
    } else if (o[0] < 224) {
        *length = (static_cast<uint64_t>(o[0] - 192) << 8) + o[1] + 192;
        *kind = 1;
    } else if (o[0] == 255) {
        ByteCursor v(o + 1, 4);
        *length = v.u32be();
        *kind = 2;
    } else {
        *length = uint64_t(1) << (o[0] & 31);
        *kind = 3;
    }
}

void end_decoders(pgp_state_t* st, host_ctx_t* ctx) {
    if (st->dec) {
        pump_drive_free(&st->dec->drive);
        host_free(st->dec, ctx);
        st->dec = nullptr;
    }
}

// A framed body over the file or over the stream: its pieces and lengths.
int framed_read(pgp_state_t* st, pgp_body_t* body, bool from_file, uint8_t* buf, uint64_t n, uint64_t* count);

// Up to n bytes of the file from st->at (fewer only at its end), through the
// read-ahead; a read of a whole piece or more goes straight to the file.
uint64_t file_read(pgp_state_t* st, uint8_t* buf, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        if (st->at >= st->ahead_at && st->at - st->ahead_at < st->ahead_len) {
            const uint64_t off = st->at - st->ahead_at;
            const uint64_t k = n - done < st->ahead_len - off ? n - done : st->ahead_len - off;
            std::memcpy(buf + done, st->ahead + off, k);
            st->at += k;
            done += k;
            continue;
        }
        if (n - done >= PGP_BUF) return done + arc_read_on(st->file, &st->at, buf + done, n - done, st->ctx);
        const uint64_t got = arc_read_at(st->file, st->at, st->ahead, PGP_BUF, st->ctx);
        st->ahead_at = st->at;
        st->ahead_len = got <= PGP_BUF ? got : 0;
        if (!st->ahead_len) break;
    }
    return done;
}

// The compressed packet's body, or the plain file when the stream sits in none.
int outer_read(pgp_state_t* st, uint8_t* buf, uint64_t n, uint64_t* count) {
    if (!st->in_packet) {
        *count = file_read(st, buf, n);
        return ARCERR_OK;
    }
    return framed_read(st, &st->outer, true, buf, n, count);
}

// The decompressor's source: the next piece of the compressed body.
int refill(void* state, PumpFeed* f) {
    auto* st = static_cast<pgp_state_t*>(state);
    uint64_t got = 0;
    int rc = outer_read(st, f->buf, f->cap, &got);
    if (rc) return rc;
    f->next = f->buf;
    f->avail = got;
    if (got == 0) f->dry = true;
    return ARCERR_OK;
}

// Decodes up to n bytes into buf: the bytes made, and how the decoding ended.
int decode_into(pgp_state_t* st, uint8_t* buf, uint64_t n, uint64_t* count) {
    const PumpOut out{buf, n, n, nullptr, nullptr, false};
    const PumpResult r = pump_drive_run(&st->dec->drive, &st->dec->feed, &out);
    *count = r.made;
    switch (r.end) {
        case PumpEnd::Full:
        case PumpEnd::Ended: return ARCERR_OK;
        case PumpEnd::Failed: return arc_pump_error(r.status);
        case PumpEnd::SourceFailed:
        case PumpEnd::SinkFailed: return r.code;  // no sink here: the bytes come back in buf
        case PumpEnd::Stuck: return ARCERR_BAD_DATA;
        case PumpEnd::Starved: return ARCERR_UNEXPECTED_EOF;
    }
    return ARCERR_BAD_DATA;
}

// Up to n decoded bytes, through the read-ahead: the bytes decoded before a
// failure come first, and the failure with none.
int decode_read(pgp_state_t* st, uint8_t* buf, uint64_t n, uint64_t* count) {
    pgp_decoder_t* d = st->dec;
    uint64_t done = 0;
    while (done < n) {
        if (d->pos < d->len) {
            const uint64_t k = n - done < d->len - d->pos ? n - done : d->len - d->pos;
            std::memcpy(buf + done, d->ahead + d->pos, k);
            d->pos += k;
            done += k;
            continue;
        }
        if (d->failed) break;
        uint64_t made = 0;
        if (n - done >= PGP_BUF) {
            d->failed = decode_into(st, buf + done, n - done, &made);
            done += made;
            break;
        }
        d->failed = decode_into(st, d->ahead, PGP_BUF, &made);
        d->pos = 0;
        d->len = made;
        if (!made) break;
    }
    *count = done;
    return done ? ARCERR_OK : d->failed;
}

// What the layer under a framed body (the file, or the stream) holds read
// ahead, for the walk through short pieces to take without the layers'
// calls: the file's read-ahead, or the decompressor's. None for the body of
// a stored compressed packet, whose own framing stands between, nor once the
// stream keeps a failure.
struct Held {
    const uint8_t* p;
    uint64_t n;
};

bool file_under(const pgp_state_t* st, bool from_file) { return from_file || (!st->in_packet && !st->dec); }

Held held(const pgp_state_t* st, bool from_file) {
    if (!from_file && st->sticky) return {};
    if (file_under(st, from_file)) {
        if (st->at < st->ahead_at || st->at - st->ahead_at >= st->ahead_len) return {};
        const uint64_t off = st->at - st->ahead_at;
        return {st->ahead + off, st->ahead_len - off};
    }
    if (st->dec) return {st->dec->ahead + st->dec->pos, st->dec->len - st->dec->pos};
    return {};
}

// A framed body's pieces as far as the layer below holds them: length after
// length, without that layer's calls. Answers the bytes read into buf.
uint64_t framed_read_held(pgp_state_t* st, pgp_body_t* body, bool from_file, uint8_t* buf, uint64_t n) {
    const Held h = held(st, from_file);
    const uint8_t* p = h.p;
    const uint8_t* const end = h.p + h.n;
    uint64_t left = body->left, have = 0;
    uint8_t mode = body->mode;
    while (p < end && have < n) {
        if (left == 0) {
            const uint32_t octets = pgp_new_length_octets(*p);
            if (mode != PGP_BODY_PARTIAL || static_cast<uint64_t>(end - p) < octets) break;
            uint32_t kind = 0;
            new_length_value(p, &left, &kind);
            if (kind != 3) mode = PGP_BODY_DEFINITE;
            p += octets;
            continue;
        }
        uint64_t k = n - have < left ? n - have : left;
        if (k > static_cast<uint64_t>(end - p)) k = static_cast<uint64_t>(end - p);
        // Mostly a byte or two: a call of memcpy would cost more.
        if (k <= 16)
            for (uint64_t i = 0; i < k; ++i) buf[have + i] = p[i];
        else
            std::memcpy(buf + have, p, k);
        p += k;
        left -= k;
        have += k;
    }
    body->left = left;
    body->mode = mode;
    const uint64_t taken = static_cast<uint64_t>(p - h.p);
    if (file_under(st, from_file))
        st->at += taken;
    else if (taken)
        st->dec->pos += taken;
    return have;
}

int stream_getc(pgp_state_t* st, bool from_file, int* c) {
    uint8_t b = 0;
    uint64_t got = 0;
    int rc = from_file ? (got = file_read(st, &b, 1), ARCERR_OK) : pgp_read_body(st, &b, 1, &got);
    if (rc) return rc;
    if (got == 0) return ARCERR_UNEXPECTED_EOF;
    *c = b;
    return ARCERR_OK;
}

int framed_read(pgp_state_t* st, pgp_body_t* body, bool from_file, uint8_t* buf, uint64_t n, uint64_t* count) {
    *count = 0;
    if (body->mode == PGP_BODY_TO_END) {
        if (from_file) {
            *count = file_read(st, buf, n);
            return ARCERR_OK;
        }
        return pgp_read_body(st, buf, n, count);
    }
    if ((*count = framed_read_held(st, body, from_file, buf, n))) return ARCERR_OK;
    while (body->left == 0) {
        if (body->mode != PGP_BODY_PARTIAL) return ARCERR_OK;  // the body is over
        uint64_t len = 0;
        uint32_t kind = 0;
        int rc = pgp_read_new_length(st, from_file, &len, &kind);
        if (rc) return rc;
        body->left = len;
        if (kind != 3) body->mode = PGP_BODY_DEFINITE;
    }
    const uint64_t want = n < body->left ? n : body->left;
    uint64_t got = 0;
    int rc = ARCERR_OK;
    if (from_file)
        got = file_read(st, buf, want);
    else
        rc = pgp_read_body(st, buf, want, &got);
    body->left -= got;
    *count = got;
    if (rc) return rc;
    // A body that stops before its stated length is cut short.
    if (got == 0) return ARCERR_UNEXPECTED_EOF;
    return ARCERR_OK;
}

}  // namespace

int pgp_open(pgp_state_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    *out = nullptr;
    auto* st = static_cast<pgp_state_t*>(host_calloc(1, sizeof(pgp_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    st->file = f;
    st->size = size;
    st->size_known = size_known;
    st->ctx = ctx;
    // The first line (at most 512 bytes) tells the form.
    char line[513];
    if (!pgp_read_line(st, line, sizeof line)) {
        host_free(st, ctx);
        return ARCERR_READ;
    }
    int armour = pgp_armour_at(reinterpret_cast<const uint8_t*>(line), std::strlen(line));
    if (!armour) {
        // Lines before the armour: the armour line's offset, in the window
        // the scanner's tests look through.
        HostBuf window(ctx);
        if (!window.alloc(PGP_ARMOUR_READ)) {
            host_free(st, ctx);
            return ARCERR_NO_MEMORY;
        }
        const uint64_t got = arc_read_at(f, 0, window.data(), PGP_ARMOUR_READ, ctx);
        const uint64_t n = got <= PGP_ARMOUR_READ ? got : 0;
        bool text = false;
        const uint64_t at = pgp_armour_line(window.data(), n, &armour, &text);
        // A first byte that may be a packet's tag: the packets come first,
        // as the scanner tests them before armour behind such a byte.
        if (armour && (window.data()[0] & PGP_TAG_PACKET)) {
            const FileProbeAnswer packets = pgp_packets_detect(window.data(), n, size, size_known, ctx);
            if (packets == FileProbeAnswer::CouldNotTell) {
                host_free(st, ctx);
                return ARCERR_NO_MEMORY;
            }
            if (packets == FileProbeAnswer::Yes) armour = 0;
        }
        if (armour) {
            st->at = at;
            if (!pgp_read_line(st, line, sizeof line)) armour = 0;
        }
    }
    if (armour == 1) {
        st->form = PGP_CLEARSIGNED;
    } else if (armour == 2) {
        st->form = PGP_ARMOURED;
    } else {
        st->form = PGP_BINARY;
        st->at = 0;
    }
    // Packets skipped by decompressing them count against the size limit
    // (256 MiB without one): a small file must not make the listing inflate
    // without end.
    const uint64_t limit = ctx->progress.limit;
    st->skip_limit = limit ? limit : ARC_DEFAULT_MEMORY_CAP;
    *out = st;
    return ARCERR_OK;
}

bool pgp_read_line(pgp_state_t* st, char* line, uint64_t size) {
    const uint64_t start = st->at;
    const uint64_t got = arc_read_on(st->file, &st->at, line, size - 1, st->ctx);
    const void* lf = std::memchr(line, '\n', got);
    const uint64_t n = lf ? static_cast<uint64_t>(static_cast<const char*>(lf) - line) + 1 : got;
    line[n] = 0;
    st->at = start + n;
    return n > 0;
}

void pgp_close(pgp_state_t* st, host_ctx_t* ctx) {
    end_decoders(st, ctx);
    host_free(st, ctx);
}

int pgp_enter_compressed(pgp_state_t* st, const pgp_body_t& body, uint32_t algo) {
    st->in_packet = 1;
    st->outer = body;
    st->algo = algo <= PGP_BZIP2 ? algo : PGP_STORED;
    if (st->algo == PGP_STORED) return ARCERR_OK;
    host_ctx_t* ctx = st->ctx;
    st->dec = static_cast<pgp_decoder_t*>(host_calloc(1, sizeof(pgp_decoder_t), ctx));
    if (!st->dec) return ARCERR_NO_MEMORY;
    // Raw deflate takes the full 32 KiB window: writers use it.
    const PumpCodec codec = st->algo == PGP_BZIP2 ? PumpCodec::Bzip2 : PumpCodec::Zlib;
    const int bits = st->algo == PGP_DEFLATE ? ZLIB_FRAMING_RAW : ZLIB_FRAMING_ZLIB;
    const PumpStatus made = pump_drive_create(&st->dec->drive, codec, bits, ctx);
    if (made != PumpStatus::Ok) {
        host_free(st->dec, ctx);
        st->dec = nullptr;
        return arc_pump_error(made);
    }
    st->dec->feed = PumpFeed{nullptr, 0, false, st->in, PGP_BUF, refill, st};
    return ARCERR_OK;
}

int pgp_read_body(pgp_state_t* st, uint8_t* buf, uint64_t n, uint64_t* count) {
    *count = 0;
    if (st->sticky) return st->sticky;
    if (n == 0) return ARCERR_OK;
    int rc;
    if (st->dec)
        rc = decode_read(st, buf, n, count);
    else
        rc = outer_read(st, buf, n, count);
    // Bytes that came before an error are delivered; the error comes next.
    if (rc && *count) {
        st->sticky = rc;
        return ARCERR_OK;
    }
    return rc;
}

int pgp_drain_stream(pgp_state_t* st) {
    if (!st->dec) return ARCERR_OK;
    // What follows the literal (a signature packet, say) is decoded into
    // the output buffer, whose bytes are out already, and dropped.
    for (;;) {
        uint64_t got = 0;
        int rc = pgp_read_body(st, st->out, PGP_BUF, &got);
        if (rc) return rc;
        if (got == 0) return ARCERR_OK;
        st->skipped += got;
        if (st->skipped > st->skip_limit) return ARCERR_SIZE_LIMIT;
    }
}

int pgp_read_packet(pgp_state_t* st, pgp_body_t* body, uint8_t* buf, uint64_t n, uint64_t* count) {
    return framed_read(st, body, false, buf, n, count);
}

uint32_t pgp_new_length_octets(uint8_t first) { return first < 192 ? 1 : first < 224 ? 2 : first == 255 ? 5 : 1; }

void pgp_new_length_value(const uint8_t* o, uint64_t* length, uint32_t* kind) { new_length_value(o, length, kind); }

int pgp_read_new_length(pgp_state_t* st, bool from_file, uint64_t* length, uint32_t* kind) {
    uint8_t o[5];
    int c = 0;
    int rc = stream_getc(st, from_file, &c);
    if (rc) return rc;
    o[0] = static_cast<uint8_t>(c);
    const uint32_t n = pgp_new_length_octets(o[0]);
    for (uint32_t i = 1; i < n; ++i) {
        if ((rc = stream_getc(st, from_file, &c))) return rc;
        o[i] = static_cast<uint8_t>(c);
    }
    pgp_new_length_value(o, length, kind);
    return ARCERR_OK;
}
