// The listing step and extraction of MIME messages. The walk's state lives in
// the handle; each listing step reads from its own offset through the
// reader's one window (a MailInput, mail/mail_input.h) that starts where the
// previous step ended (the status record's resume position), and leaves the
// file there for the frame. The extractors stream the part through the same
// window 64 KiB at a time: parts may be far larger than memory allows, and
// base64 and uuencoded parts decode at the pace of munpack and uudecode only
// when each byte is handled once, straight from the window.
#include <cstring>

#include "codecs/qp/qp.h"
#include "codecs/uu/uu_line.h"
#include "core/formats.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "mail/mime/mime.h"
#include "mail/mime/mime_boundary.h"
#include "codecs/base64.h"
#include "util/host_mem.h"
#include "util/md5.h"

namespace {

constexpr uint64_t kIoBuffer = 65536;
// Base64 text read per call; its bytes always fit in as many bytes of output.
constexpr uint64_t kB64Chunk = 65536;
// A uuencoded line is at most a count character and 80 more.
constexpr uint64_t kUuLineMax = 81;
// Turns in a row that do not move the file on before the listing gives up.
constexpr uint8_t kMaxStalls = 3;

int mime_create(arc_handle_t* h) { return arc_zeroed_state_create<mime_state_t>(h); }

void mime_free(arc_handle_t* h) {
    auto* st = static_cast<mime_state_t*>(h->state);
    if (st) {
        mime_free_header_rec(st->message, &h->ctx);
        mime_free_digests(st, &h->ctx);
    }
    arc_state_free(h);
}

void reset(mime_state_t* st) {
    host_ctx_t* ctx = st->ctx;
    mime_free_header_rec(st->message, ctx);
    mime_free_digests(st, ctx);
    std::memset(st, 0, sizeof *st);
    st->ctx = ctx;
}

// Writes through a buffer; every flush is charged.
class Sink {
public:
    Sink(host_file_t* out, host_ctx_t* ctx) : out_(out), ctx_(ctx), buf_(ctx) {}
    [[nodiscard]] bool open() { return buf_.alloc(kIoBuffer); }
    uint8_t* room(uint64_t* n) {
        *n = buf_.size() - fill_;
        return buf_.data() + fill_;
    }
    [[nodiscard]] int commit(uint64_t n) {
        fill_ += n;
        return fill_ == buf_.size() ? flush() : ARCERR_OK;
    }
    [[nodiscard]] int put(const uint8_t* p, uint64_t n) {
        while (n > 0) {
            uint64_t room_n;
            uint8_t* r = room(&room_n);
            const uint64_t k = n < room_n ? n : room_n;
            std::memcpy(r, p, k);
            p += k;
            n -= k;
            if (int rc = commit(k)) return rc;
        }
        return ARCERR_OK;
    }
    // The bytes are digested as they are written.
    void digest_into(md5_ctx_t* digest) { digest_ = digest; }
    [[nodiscard]] int flush() {
        if (digest_) md5_update(digest_, buf_.data(), static_cast<uint32_t>(fill_));
        const int rc = arc_write_charged(out_, buf_.data(), fill_, &ctx_->progress, 0, ctx_);
        fill_ = 0;
        return rc;
    }

private:
    host_file_t* out_;
    host_ctx_t* ctx_;
    HostBuf buf_;
    uint64_t fill_ = 0;
    md5_ctx_t* digest_ = nullptr;
};

// A part's bytes against its Content-MD5 (md5 null: none to compare), once
// they are all out: 11 on a mismatch.
[[nodiscard]] int digest_verdict(int rc, md5_ctx_t* digest, const uint8_t* md5) {
    if (rc != ARCERR_OK || !md5) return rc;
    uint8_t got[16];
    md5_final(got, digest);
    return std::memcmp(got, md5, sizeof got) == 0 ? ARCERR_OK : ARCERR_BAD_DATA;
}

// The next stretch of at most `want` bytes from the window, which the
// position passes: *n of them, 0 at the end.
const uint8_t* next_stretch(MailInput* f, uint64_t want, uint64_t* n) {
    const uint8_t* p = f->view(f->pos, want, n);
    f->pos += *n;
    return p;
}

[[nodiscard]] int extract_qp(MailInput* f, uint64_t packed, const uint8_t* md5, host_file_t* out, host_ctx_t* ctx) {
    Sink sink(out, ctx);
    if (!f->ready() || !sink.open()) return ARCERR_NO_MEMORY;
    md5_ctx_t digest;
    md5_init(&digest);
    if (md5) sink.digest_into(&digest);
    qp_state_t qp{};
    uint64_t left = packed;
    while (left > 0) {
        uint64_t n = 0;
        const uint8_t* in = next_stretch(f, left < kIoBuffer ? left : kIoBuffer, &n);
        if (n == 0) break;
        left -= n;
        uint64_t used = 0;
        while (used < n) {
            uint64_t room_n;
            uint8_t* r = sink.room(&room_n);
            if (room_n < QP_MAX_EXPANSION) {
                if (int rc = sink.flush()) return rc;
                continue;
            }
            PumpSpan span{in + used, n - used, r, room_n, 0, 0};
            const PumpStatus st = qp_decode(&qp, &span);
            used += span.used;
            if (int rc = sink.commit(span.made)) return rc;
            if (st == PumpStatus::NeedsInput) break;  // the stretch is all taken
        }
    }
    uint8_t tail[QP_MAX_EXPANSION];
    const uint64_t t = qp_finish(&qp, tail);
    if (int rc = sink.put(tail, t)) return rc;
    if (int rc = sink.flush()) return rc;
    return digest_verdict(left > 0 ? ARCERR_UNEXPECTED_EOF : ARCERR_OK, &digest, md5);
}

// A part as it stands, digested on its way out.
[[nodiscard]] int extract_raw_digested(MailInput* f, uint64_t packed, const uint8_t* md5, host_file_t* out,
                                       host_ctx_t* ctx) {
    if (!f->ready()) return ARCERR_NO_MEMORY;
    md5_ctx_t digest;
    md5_init(&digest);
    for (uint64_t left = packed; left > 0;) {
        uint64_t n = 0;
        const uint8_t* p = next_stretch(f, left < kIoBuffer ? left : kIoBuffer, &n);
        if (n == 0) return ARCERR_READ;
        md5_update(&digest, p, static_cast<uint32_t>(n));
        if (int rc = arc_write_charged(out, p, n, &ctx->progress, 0, ctx)) return rc;
        left -= n;
    }
    return digest_verdict(ARCERR_OK, &digest, md5);
}

// With md5 (the part's Content-MD5), the decoded bytes are digested as they
// are written and a mismatch answers 11 after them.
[[nodiscard]] int extract_base64(MailInput* f, uint64_t packed, const uint8_t* md5, host_file_t* out, host_ctx_t* ctx) {
    HostBuf obuf(ctx);
    if (!f->ready() || !obuf.alloc(kB64Chunk)) return ARCERR_NO_MEMORY;
    b64_stream_t* s = nullptr;
    const PumpStatus created = b64_create(&s, ctx);
    if (created != PumpStatus::Ok) return arc_pump_error(created);
    md5_ctx_t digest;
    md5_init(&digest);
    uint64_t left = packed;
    int rc = ARCERR_OK;
    bool done = false;
    while (!done && left > 0) {
        uint64_t n = 0;
        const uint8_t* in = next_stretch(f, left < kB64Chunk ? left : kB64Chunk, &n);
        if (n == 0) {
            rc = ARCERR_BAD_DATA;
            break;
        }
        left -= n;
        s->next_in = in;
        s->avail_in = n;
        s->next_out = obuf.data();
        s->avail_out = kB64Chunk;
        const PumpStatus st = b64_decode(s);
        const uint64_t made = kB64Chunk - s->avail_out;
        if (md5) md5_update(&digest, obuf.data(), static_cast<uint32_t>(made));
        rc = arc_write_charged(out, obuf.data(), made, &ctx->progress, 0, ctx);
        if (rc != ARCERR_OK) break;
        if (st == PumpStatus::End || s->avail_in > 0) done = true;
        if (b64_failed(st)) {
            // A decoder that stalls or refuses the call stops the part as
            // damage, as text it cannot take does.
            rc = arc_pump_error(st);
            break;
        }
        if (made == 0 && s->avail_in == n) {
            rc = ARCERR_BAD_DATA;
            break;
        }
    }
    b64_free(s, ctx);
    return digest_verdict(rc, &digest, md5);
}

// Reads lines as the uuencode extractor sees them: CR or LF ends a line,
// leading '>' (quoting) are dropped. false at the end of the file on an
// empty line, and for a line of 81 bytes or more, which is no uuencode
// (*too_long). The text comes from the window 64 KiB at a time, from the
// input's position.
class UuLines {
public:
    explicit UuLines(MailInput* in) : in_(in) {}
    bool next(uint8_t* line, uint64_t* n, bool* too_long) {
        *n = 0;
        *too_long = false;
        bool leading = true;
        for (;;) {
            if (at_ == len_) {
                at_ = 0;
                buf_ = next_stretch(in_, kIoBuffer, &len_);
                if (len_ == 0) return *n > 0;
            }
            const uint8_t c = buf_[at_++];
            if (c == '\r' || c == '\n') {
                const bool lf_of_crlf = *n == 0 && leading && last_ == '\r' && c == '\n';
                last_ = c;
                if (lf_of_crlf) continue;
                return true;
            }
            last_ = c;
            if (leading && c == '>') continue;
            leading = false;
            if (*n + 1 >= kUuLineMax) {
                *too_long = true;
                return false;
            }
            line[(*n)++] = c;
        }
    }

private:
    MailInput* in_;
    const uint8_t* buf_ = nullptr;
    uint64_t at_ = 0, len_ = 0;
    uint8_t last_ = 0;
};

bool line_matches(const uint8_t* line, uint64_t n, const char* boundary) {
    if (!boundary) return false;
    const int r = mime_match_boundary(line, n, boundary);
    return r == MIME_DELIM_OPEN || r == MIME_DELIM_CLOSE;
}

bool starts_data(const uint8_t* line, uint64_t n) {
    if (n == 0) return false;
    const uint8_t c = line[0];
    if (c < 33 || c > 95) return false;
    if (n - 1 != (4u * (c - 32u)) / 3) return false;
    for (uint64_t k = 0; k < n; ++k)
        if (line[k] < 33 || line[k] > 96) return false;
    return true;
}

[[nodiscard]] int extract_uue(MailInput* f, const char* boundary, host_file_t* out, host_ctx_t* ctx) {
    uint64_t size = 0;
    if (!mime_input_size(f, &size) || size < f->pos) return ARCERR_READ;
    Sink sink(out, ctx);
    if (!f->ready() || !sink.open()) return ARCERR_NO_MEMORY;
    UuLines lines(f);
    uint8_t line[kUuLineMax + 1];
    uint8_t bytes[64];
    uint64_t n = 0;
    bool too_long = false, decoding = false, high = false;
    int rc = ARCERR_OK;
    for (;;) {
        if (!lines.next(line, &n, &too_long)) {
            rc = ARCERR_UNEXPECTED_EOF;
            break;
        }
        if (!decoding) {
            if (n >= 5 && std::memcmp(line, "begin", 5) == 0) {
                decoding = true;
                continue;
            }
            if (line_matches(line, n, boundary)) break;
            if (!starts_data(line, n)) continue;
            decoding = true;
        }
        if (n >= 3 && std::memcmp(line, "end", 3) == 0) break;
        if (line_matches(line, n, boundary)) {
            rc = ARCERR_UNEXPECTED_EOF;
            break;
        }
        if (n == 0) continue;
        const uint8_t c = line[0];
        if (c == 0 || c == ' ' || c == '\t' || c == '`') continue;
        if (c >= 128) {
            high = true;
            continue;
        }
        if (c < 32) continue;
        const uint32_t count = c - 32u;
        if (n < 1 + uu_group_chars(count)) continue;
        uu_decode_groups(UuAlphabet::Uu, line + 1, n - 1, count, bytes);
        if ((rc = sink.put(bytes, count)) != ARCERR_OK) break;
    }
    const int frc = sink.flush();
    if (rc == ARCERR_OK) rc = frc;
    if (rc == ARCERR_OK && high) rc = ARCERR_MALFORMED_HEADER;
    return rc;
}

// What follows a structure's closing delimiter: another message, whose walk
// goes on (true; the 100 of its header kept in *soft unless one came
// before), or the rest of the file as one last member (*r 0), or nothing
// (*r 27, *end MimeEnd::Parts).
bool next_message(arc_member_t* m, mime_state_t* st, MailInput* f, host_ctx_t* ctx, uint32_t* r, MimeEnd* end,
                  uint32_t* soft) {
    uint64_t fsize = 0;
    const uint64_t c = f->pos;
    *end = MimeEnd::None;
    if (!mime_input_size(f, &fsize) || c >= fsize) {
        *r = ARCERR_NO_FILES;
        *end = MimeEnd::Parts;
        return false;
    }
    const int byte = f->getc();
    if (byte != 0x1A) f->seek(c);
    mime_clear_message(st, ctx);
    // An end-of-file mark (0x1A) there opens no message.
    uint32_t rr = ARCERR_BAD_FORMAT;
    if (byte != 0x1A) rr = mime_read_message_header(st, f, ctx);
    if (!mime_step_failed(rr)) {
        *soft = *soft ? *soft : rr;
        return true;
    }
    // Not another message: the rest of the file is one member.
    std::memset(m->name, 0, sizeof m->name);
    m->converted = {};
    m->kind = ARCKIND_FILE;
    m->flags = 0;
    m->fmt_value = MIME_ENC_RAW;
    m->offset = c;
    m->packed = fsize - c;
    m->size = 0;
    f->seek(fsize);
    st->structure_ended = 1;
    *r = ARCERR_OK;
    return false;
}

int next_entry(arc_handle_t* h, arc_member_t* m, MailInput* f, bool start) {
    host_ctx_t* ctx = &h->ctx;
    h->status->last_error = ARCERR_OK;
    uint32_t soft = ARCERR_OK;
    if (start) {
        if (mime_detect_header_in(f, 0) != 1) {
            h->status->last_error = ARCERR_BAD_FORMAT;
            return 0;
        }
        f->seek(0);
        if (!h->state) {
            const int made = mime_create(h);
            if (made != ARCERR_OK) {
                h->status->last_error = made;
                return 0;
            }
        }
        reset(static_cast<mime_state_t*>(h->state));
        const uint32_t r = mime_read_message_header(static_cast<mime_state_t*>(h->state), f, ctx);
        if (mime_step_failed(r)) {
            h->status->last_error = r;
            return 0;
        }
        soft = r;
    }
    auto* st = static_cast<mime_state_t*>(h->state);
    if (!st) return 0;
    uint32_t r = ARCERR_OK;
    MimeEnd end = MimeEnd::None;
    for (;;) {
        const uint64_t before = f->pos;
        const uint8_t was_pending = st->embedded_pending;
        r = mime_next_part(m, st, f, ctx, &end);
        if (end == MimeEnd::Structure && next_message(m, st, f, ctx, &r, &end, &soft)) continue;
        if (mime_step_failed(r)) break;
        if (m->packed > 0 || st->empty_part) break;
        // A turn that leaves the file where it was and changes nothing else
        // would repeat forever.
        const uint64_t after = f->pos;
        if (after <= before && st->embedded_pending == was_pending) {
            if (++st->stalls >= kMaxStalls) {
                r = ARCERR_NO_FILES;
                end = MimeEnd::Parts;
                break;
            }
        } else {
            st->stalls = 0;
        }
    }
    if (mime_step_failed(r)) {
        // The end of the walk is quiet, except on the first step: a message
        // that yields no member at all says so (a damaged header can
        // swallow every part).
        if (end != MimeEnd::Parts || start) h->status->last_error = r;
        return 0;
    }
    h->status->last_error = soft ? soft : r;
    return 1;
}

}  // namespace

int mime_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    const bool start = first || arc_listing_at_start(h);
    MailInput in(h->file, h->size, h->size_known, &h->ctx, start ? 0 : h->status->position);
    const int got = next_entry(h, m, &in, start);
    // The next step resumes where this one stopped.
    if (got && !arc_leave_listing_at(h, in.pos)) return 0;
    return got;
}

int mime_extract_part(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    auto* st = static_cast<mime_state_t*>(h->state);
    host_ctx_t* ctx = &h->ctx;
    MailInput in(h->file, h->size, h->size_known, ctx);
    if (!in.seek(m->offset)) return st->error = ARCERR_READ;
    const uint8_t* md5 = mime_digest_at(st, m->offset);
    int rc;
    switch (m->fmt_value) {
        case MIME_ENC_QP: rc = extract_qp(&in, m->packed, md5, out, ctx); break;
        case MIME_ENC_BASE64: rc = extract_base64(&in, m->packed, md5, out, ctx); break;
        case MIME_ENC_UUENCODE: {
            const char* b = st->message && st->message->boundary.text ? st->message->boundary.text : nullptr;
            rc = extract_uue(&in, b, out, ctx);
            break;
        }
        default:
            if (md5) {
                rc = extract_raw_digested(&in, m->packed, md5, out, ctx);
                break;
            }
            if (!in.place()) {
                rc = ARCERR_READ;
                break;
            }
            rc = file_copy_range(out, h->file, m->packed, &ctx->progress, ctx);
            if (rc == ARCERR_INCOMPLETE_BLOCK) rc = ARCERR_READ;
            break;
    }
    st->error = rc;
    return rc;
}

const arc_format_t arc_format_mime = {
    .create = mime_create,
    .free = mime_free,
    .next_entry = mime_next_entry,
    .extract = mime_extract_part,
};
