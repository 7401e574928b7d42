// A base64 file as one member: the listing only checks the first byte, and
// extraction decodes the text as a stream, in 64 KiB windows read through
// arc_read_at from the member's offset, so a file of any size is decoded in
// constant memory.
#include "mail/base64/base64_format.h"
#include "core/formats.h"

#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "codecs/base64.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kBuf = 65536;

// Decodes the input s points at to out through buf (cap bytes), a window
// at a time, each window's bytes written and charged to the progress record.
// Stops when the input is used up, at the end of the data (End), on a
// refused call, or when a call neither took nor made anything (then
// Stalled); *st is the decoder's last answer. Answers the writes' code.
int write_through(b64_stream_t* s, uint8_t* buf, uint64_t cap, host_file_t* out, host_ctx_t* ctx,
                  PumpStatus* st) {
    int rc = ARCERR_OK;
    while (s->avail_in > 0 && rc == ARCERR_OK) {
        s->next_out = buf;
        s->avail_out = cap;
        const uint64_t before = s->avail_in;
        *st = b64_decode(s);
        const uint64_t made = cap - s->avail_out;
        rc = arc_write_charged(out, buf, made, &ctx->progress, 0, ctx);
        if (*st == PumpStatus::End || b64_failed(*st)) break;
        if (made == 0 && s->avail_in == before) {
            *st = PumpStatus::Stalled;
            break;
        }
    }
    return rc;
}

// Whether the bytes behind the padding, rest[0..n) of the last read and the
// file from `at` on, are line ends and blanks only. buf is the read buffer
// (kBuf bytes), reused once rest has been looked at.
bool only_closing_blanks(host_file_t* f, uint64_t at, const uint8_t* rest, uint64_t n, uint8_t* buf,
                         host_ctx_t* ctx) {
    for (;;) {
        if (b64_closing_blanks(rest, n) != n) return false;
        n = arc_read_on(f, &at, buf, kBuf, ctx);
        if (n == 0) return true;
        rest = buf;
    }
}

// The text is taken in 64 KiB reads through arc_read_on from the member's
// offset onwards.
int decode(host_file_t* f, uint64_t at, host_file_t* out, host_ctx_t* ctx) {
    HostBuf in(ctx), obuf(ctx);
    if (!in.alloc(kBuf) || !obuf.alloc(kBuf)) return ARCERR_NO_MEMORY;
    b64_stream_t* s = nullptr;
    const PumpStatus made = b64_create(&s, ctx);
    if (made != PumpStatus::Ok) return arc_pump_error(made);
    int rc = ARCERR_OK;
    PumpStatus st = PumpStatus::Ok;
    bool done = false;
    while (!done && rc == ARCERR_OK) {
        const uint64_t n = arc_read_on(f, &at, in.data(), kBuf, ctx);
        if (n == 0) break;
        s->next_in = in.data();
        s->avail_in = n;
        rc = write_through(s, obuf.data(), kBuf, out, ctx, &st);
        done = st == PumpStatus::End || b64_failed(st);
    }
    bool foreign = s->state->foreign_seen != 0;
    if (rc == ARCERR_OK && st == PumpStatus::End && !only_closing_blanks(f, at, s->next_in, s->avail_in, in.data(), ctx))
        foreign = true;
    b64_free(s, ctx);
    if (rc != ARCERR_OK) return rc;
    // A file is base64 and line breaks only, as base64 -d reads it (which
    // refuses a CR as well: a line ended CR LF is taken here), and its text
    // ends at its padding, which line ends and blanks may follow. Text that
    // stops inside a group of four was cut: it keeps what it decoded.
    if (foreign) return ARCERR_BAD_DATA;
    // A byte the decoder could do nothing with (Stalled) is no symbol: the
    // text is damaged, not cut; a refused call the same.
    return arc_pump_error(st);
}

}  // namespace

int b64f_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    m->kind = ARCKIND_FILE;
    m->offset = 0;
    m->size = m->packed = 0;
    m->name[0] = 0;
    // One member, at the start, when the file holds a byte.
    if (!first && !arc_listing_at_start(h)) return 0;
    uint8_t byte = 0;
    if (!arc_read_exact(h->file, 0, &byte, 1, &h->ctx)) return 0;
    h->status->last_error = ARCERR_OK;
    // The next step must find the listing over.
    return arc_leave_listing_at(h, ARC_PAST_START) ? 1 : 0;
}

int b64f_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    auto* st = static_cast<b64f_state_t*>(h->state);
    st->error = ARCERR_OK;
    int rc = m->offset > static_cast<uint64_t>(INT64_MAX) ? ARCERR_READ : decode(h->file, m->offset, out, &h->ctx);
    st->error = rc;
    return rc;
}

const arc_format_t arc_format_base64 = {
    .create = arc_zeroed_state_create<b64f_state_t>,
    .free = arc_state_free,
    .next_entry = b64f_next_entry,
    .extract = b64f_extract,
};
