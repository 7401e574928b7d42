// Writing the member of an OpenPGP message: the literal data (walked to
// afresh, so extraction does not depend on where a listing stopped), the
// armour decoded, or the signed text with its dash escapes undone. The two
// text forms are streamed: a window filled through arc_read_at (4 KiB for
// the armour, 32 KiB for the signed text) moves over text of any length.
#include <cstring>

#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "mail/pgp/pgp.h"
#include "codecs/base64.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kTextBuf = 32768;

// A text literal holds canonical text, its lines ending in CR LF: gpg -d
// writes it without any CR (the sender's local text, which gpg turned into
// CR LF when it wrote the packet), and so it is given. Other formats' data
// ('b' and the rest) stays byte for byte.
bool is_text_literal(uint8_t format) { return format == 't' || format == 'u'; }

uint64_t drop_crs(uint8_t* p, uint64_t n) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != '\r') p[kept++] = p[i];
    return kept;
}

int extract_literal(pgp_state_t* st, host_file_t* out, host_ctx_t* ctx) {
    // The data is gathered in st->out and written when it is full, whatever
    // the lengths of the body's pieces: a body in partial lengths of one
    // byte would otherwise cost the host a write for each.
    const bool text = is_text_literal(st->literal_format);
    uint64_t held = 0;
    for (;;) {
        uint64_t got = 0;
        int rc = pgp_read_packet(st, &st->literal, st->out + held, PGP_BUF - held, &got);
        held += text ? drop_crs(st->out + held, got) : got;
        if (held == PGP_BUF || got == 0 || rc) {
            const int written = held ? arc_write_charged(out, st->out, held, &ctx->progress, 0, ctx) : ARCERR_OK;
            held = 0;
            if (written) return written;
        }
        if (rc) return rc;
        if (got == 0) break;
    }
    // The checks of a compressed packet (zlib's Adler-32, bzip2's block and
    // stream CRCs) sit behind the last byte of the stream, and they cover
    // the literal's bytes: the stream is decoded to its end, packet by
    // packet.
    return pgp_finish_stream(st);
}

// CRC-24 of the armour (RFC 4880, 6.1): polynomial 0x864CFB, most
// significant bit first, the register started at 0xB704CE, not inverted.
constexpr uint32_t kCrc24Init = 0xB704CE;
constexpr uint32_t kCrc24Poly = 0x1864CFB;  // with the x^24 term
struct Crc24Table {
    uint32_t v[256];
};
constexpr Crc24Table make_crc24_table() {
    Crc24Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 16;
        for (int k = 0; k < 8; ++k) {
            c <<= 1;
            if (c & 0x1000000) c ^= kCrc24Poly;
        }
        t.v[i] = c & 0xFFFFFF;
    }
    return t;
}
constexpr Crc24Table kCrc24 = make_crc24_table();

uint32_t crc24_update(uint32_t crc, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) crc = ((crc << 8) ^ kCrc24.v[((crc >> 16) ^ p[i]) & 0xFF]) & 0xFFFFFF;
    return crc;
}

// The armour's checksum line, when it has one: the last line before the END
// line, "=" and four base64 symbols (the CRC-24 of the decoded bytes, big
// endian). kNone when the last line is data (the line is optional), kBad
// when it starts with "=" but holds no checksum, kUnread when its read failed.
enum class ArmourSum { kNone, kFound, kBad, kUnread };
constexpr uint64_t kSumTail = 128;  // the checksum line and the line breaks and blanks around it

ArmourSum armour_checksum(const arc_member_t* m, host_file_t* f, host_ctx_t* ctx, uint32_t* sum) {
    const uint64_t from = m->packed > kSumTail ? m->offset + m->packed - kSumTail : m->offset;
    uint8_t tail[kSumTail];
    uint64_t n = m->offset + m->packed - from;
    if (!arc_read_exact(f, from, tail, n, ctx)) return ArmourSum::kUnread;
    const auto blank = [](uint8_t c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; };
    while (n > 0 && blank(tail[n - 1])) --n;
    uint64_t start = n;
    while (start > 0 && tail[start - 1] != '\n' && tail[start - 1] != '\r') --start;
    // A line longer than the tail is data.
    if (start == 0 && from > m->offset) return ArmourSum::kNone;
    if (start == n || tail[start] != '=') return ArmourSum::kNone;
    if (n - start != 5) return ArmourSum::kBad;
    uint32_t v = 0;
    for (uint64_t i = start + 1; i < n; ++i) {
        const uint8_t s = b64_symbol_value(tail[i]);
        if (s == B64_NOT_SYMBOL) return ArmourSum::kBad;
        v = v << 6 | s;
    }
    *sum = v;
    return ArmourSum::kFound;
}

// Whether a message's first byte is a packet's tag: bit 7 set, and a
// packet type other than 0, which RFC 4880 reserves. -1: no byte at all.
bool starts_packet(int first) {
    return first >= 0 && (first & PGP_TAG_PACKET) && pgp_tag_type(static_cast<uint8_t>(first)) != 0;
}

int extract_armour(const arc_member_t* m, host_file_t* f, uint64_t size, bool size_known, host_file_t* out,
                   host_ctx_t* ctx) {
    if (m->offset > PGP_OFFSET_MAX || m->packed > PGP_OFFSET_MAX - m->offset) return ARCERR_READ;
    uint64_t at = m->offset;
    HostBuf in(ctx), obuf(ctx);
    if (!in.alloc(PGP_BUF) || !obuf.alloc(PGP_BUF)) return ARCERR_NO_MEMORY;
    b64_stream_t* s = nullptr;
    const PumpStatus made = b64_create(&s, ctx);
    if (made != PumpStatus::Ok) return arc_pump_error(made);
    // The checksum line ("=" at a line start) ends the data.
    const PumpStatus set = b64_set_pad_line_end(s, 1);
    if (set != PumpStatus::Ok) {
        b64_free(s, ctx);
        return arc_pump_error(set);
    }
    // The data starts at a line start.
    uint8_t lf = '\n';
    s->next_in = &lf;
    s->avail_in = 1;
    s->next_out = obuf.data();
    s->avail_out = PGP_BUF;
    PumpStatus st = b64_decode(s);
    uint32_t crc = kCrc24Init;
    // The first byte decoded: an OpenPGP message opens with a packet's tag.
    int first = -1;
    uint64_t left = m->packed;
    int rc = ARCERR_OK;
    bool done = false;
    while (left > 0 && !done && rc == ARCERR_OK) {
        const uint64_t want = left < uint64_t(PGP_BUF) ? left : uint64_t(PGP_BUF);
        const uint64_t n = arc_read_on(f, &at, in.data(), want, ctx);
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
            if (first < 0 && made > 0) first = obuf.data()[0];
            crc = crc24_update(crc, obuf.data(), made);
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
    b64_free(s, ctx);
    if (rc) return rc;
    // Without its END line the armour ran to the end of the file: the
    // message was cut.
    if (size_known && m->offset + m->packed >= size) return ARCERR_UNEXPECTED_EOF;
    // The decoder answers Ok, End, or NeedsInput for a group of symbols left
    // open before the END line: the armour is whole, so its data is damaged.
    if (const int decoded = arc_pump_error(st, {{PumpStatus::NeedsInput, ARCERR_BAD_DATA}})) return decoded;
    uint32_t stored = 0;
    switch (armour_checksum(m, f, ctx, &stored)) {
        case ArmourSum::kNone: break;
        case ArmourSum::kBad: return ARCERR_BAD_DATA;
        case ArmourSum::kUnread: return ARCERR_READ;
        case ArmourSum::kFound:
            if (stored != crc) return ARCERR_BAD_DATA;
            break;
    }
    // Armour whose bytes start no packet holds no OpenPGP data (gpg: "no
    // valid OpenPGP data found"), however well they decode.
    return starts_packet(first) ? ARCERR_OK : ARCERR_BAD_DATA;
}

// Undoes dash escapes: a line that starts "- " loses those two bytes.
// Writers escape every line that starts with '-' this way, and many escape
// lines that start "From " as well. A text its header calls not dash
// escaped (escaped false) passes as it stands.
class Unescape {
public:
    Unescape(uint8_t* buf, host_file_t* out, host_ctx_t* ctx, bool line_start, bool escaped)
        : buf_(buf), out_(out), ctx_(ctx), line_start_(line_start), escaped_(escaped) {}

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
        if (line_start_ && escaped_ && c == '-') {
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
    bool escaped_;
    int held_ = 0;
    uint64_t len_ = 0;
};

int extract_text(const arc_member_t* m, host_file_t* f, uint64_t size, bool size_known, host_file_t* out,
                 host_ctx_t* ctx) {
    // The listing puts the text behind the armour's first line: a record
    // that says otherwise was not made by it.
    if (m->offset == 0 || m->offset > PGP_OFFSET_MAX) return ARCERR_BAD_HANDLE;
    uint64_t at = m->offset - 1;
    uint8_t byte = 0;
    if (arc_read_on(f, &at, &byte, 1, ctx) != 1) return ARCERR_READ;
    const int before = byte;
    HostBuf in(ctx), obuf(ctx);
    if (!in.alloc(kTextBuf) || !obuf.alloc(kTextBuf)) return ARCERR_NO_MEMORY;
    Unescape text(obuf.data(), out, ctx, before == '\n', !(m->fmt_value & PGP_NOT_DASH_ESCAPED));
    uint64_t left = m->size;
    while (left > 0) {
        const uint64_t want = left < kTextBuf ? left : kTextBuf;
        const uint64_t n = arc_read_on(f, &at, in.data(), want, ctx);
        if (n == 0) {
            int rc = text.finish();
            return rc ? rc : ARCERR_READ;
        }
        left -= n;
        int rc = text.feed(in.data(), n);
        if (rc) return rc;
    }
    int rc = text.finish();
    // A text that runs to the end of the file lost its signature: cut.
    if (rc == ARCERR_OK && size_known && m->offset + m->size >= size) rc = ARCERR_UNEXPECTED_EOF;
    return rc;
}

}  // namespace

int pgp_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->flags & ARCFLAG_ENCRYPTED) return ARCERR_ALL_ENCRYPTED;
    host_ctx_t* ctx = &h->ctx;
    pgp_state_t* st = nullptr;
    int rc = pgp_open(&st, h->file, h->size, h->size_known, ctx);
    if (rc) return rc;
    if (st->form == PGP_CLEARSIGNED) {
        rc = extract_text(m, h->file, h->size, h->size_known, out, ctx);
    } else if (st->form == PGP_ARMOURED) {
        rc = extract_armour(m, h->file, h->size, h->size_known, out, ctx);
    } else {
        arc_member_t found{};
        rc = pgp_next_entry(st, &found);
        if (rc == ARCERR_OK && (found.flags & ARCFLAG_ENCRYPTED)) rc = ARCERR_ALL_ENCRYPTED;
        if (rc == ARCERR_OK) rc = extract_literal(st, out, ctx);
    }
    pgp_close(st, ctx);
    return rc;
}
