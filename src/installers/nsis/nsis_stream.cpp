// The decoding stream over the installer's data: input read from the file
// into in_buf, output decoded into the window (LZMA's stays in its
// dictionary, which spares copying every byte once more). A solid
// installer's data block is one stream whose bytes are addressed by their
// position in it; the bytes held are the stream's [win_base, win_base +
// win_fill), at win.
#include <cstring>

#include "codecs/lzma_sdk.h"
#include "core/input.h"
#include "core/pump_errors.h"
#include "installers/nsis/nsis.h"
#include "util/host_mem.h"

namespace {

enum : uint8_t { LIVE = 0, ENDED = 1, FAILED = 2, CUT = 3, UNREAD = 4 };

// How far a solid step decodes beyond the byte asked for.
constexpr uint64_t kStepAhead = 1u << 20;

int ended_status(uint8_t e) {
    if (e == UNREAD) return ARCERR_READ;  // the host failed a read of the input
    return e == FAILED ? ARCERR_BAD_DATA : ARCERR_UNEXPECTED_EOF;
}

// Makes the window hold at least `need` bytes (at most NSIS_WINDOW), the
// bytes it holds kept.
int window_room(nsis_state_t* st, uint64_t need) {
    if (need <= st->win_room) return ARCERR_OK;
    uint64_t room = st->win_room ? uint64_t{st->win_room} * 2 : kStepAhead;
    if (room < need) room = need;
    if (room > NSIS_WINDOW) room = NSIS_WINDOW;
    auto* w = static_cast<uint8_t*>(host_malloc(room, st->ctx));
    if (!w) return ARCERR_NO_MEMORY;
    if (st->window) {
        std::memcpy(w, st->window, st->win_fill);
        host_free(st->window, st->ctx);
    }
    st->window = w;
    st->win_room = static_cast<uint32_t>(room);
    return ARCERR_OK;
}

}  // namespace

int nsis_stream_start(nsis_state_t* st, uint64_t file_pos, uint64_t in_left, uint64_t out_most) {
    if (!st->codec && !(st->codec = nsis_codec_create(st->ctx))) return ARCERR_NO_MEMORY;
    uint8_t props[kLzmaPropsBytes];
    const uint8_t* p = nullptr;
    if (st->method == NSIS_METHOD_LZMA) {
        // The properties lead the stream and are read from the file directly.
        if (in_left < kLzmaPropsBytes || !arc_read_exact(st->file, file_pos, props, kLzmaPropsBytes, st->ctx))
            return ARCERR_UNEXPECTED_EOF;
        p = props;
        file_pos += kLzmaPropsBytes;
        in_left -= kLzmaPropsBytes;
    }
    // Input is read in pieces of up to NSIS_IN_BUF bytes: a stream of
    // fewer takes no larger buffer.
    const uint64_t in_need = in_left < NSIS_IN_BUF ? (in_left ? in_left : 1) : uint64_t{NSIS_IN_BUF};
    if (in_need > st->in_room) {
        if (st->in_buf) host_free(st->in_buf, st->ctx);
        st->in_room = 0;
        if (!(st->in_buf = static_cast<uint8_t*>(host_malloc(in_need, st->ctx)))) return ARCERR_NO_MEMORY;
        st->in_room = static_cast<uint32_t>(in_need);
    }
    // The method is the installer's own, so Unsupported here is LZMA
    // properties the decoder refuses: the data block is damaged.
    const PumpStatus rc = nsis_codec_reset(st->codec, st->method, st->stored_form, p, out_most);
    if (rc != PumpStatus::Ok) return arc_pump_error(rc, {{PumpStatus::Unsupported, ARCERR_BAD_DATA}});
    st->in_file_pos = file_pos;
    st->in_left = in_left;
    st->in_pos = st->in_avail = 0;
    st->win = st->window;
    st->win_base = 0;
    st->win_fill = 0;
    st->stream_ended = LIVE;
    return ARCERR_OK;
}

// One decoding step into out[0..room): refills the input when it ran out.
// Marks the stream ended, failed or cut short; answers that as a status only
// when the step produced nothing. With at, the bytes may be left where the
// decoder made them: *at points at them.
static int stream_step(nsis_state_t* st, uint8_t* out, uint32_t room, uint32_t* produced, const uint8_t** at) {
    *produced = 0;
    if (st->stream_ended != LIVE) return ended_status(st->stream_ended);
    if (st->in_avail == 0 && st->in_left > 0) {
        uint64_t want = st->in_left < NSIS_IN_BUF ? st->in_left : uint64_t{NSIS_IN_BUF};
        const uint64_t from = st->in_file_pos;
        const uint64_t got = arc_read_on(st->file, &st->in_file_pos, st->in_buf, want, st->ctx);
        // A read the host failed is no end of the data: what the block holds
        // past it was never seen.
        if (arc_read_fell_short(st->file, from, want, got, st->ctx)) {
            st->stream_ended = UNREAD;
            return ended_status(st->stream_ended);
        }
        st->in_left = got < want ? 0 : st->in_left - got;
        st->in_pos = 0;
        st->in_avail = static_cast<uint32_t>(got);
    }
    PumpSpan span{st->in_buf + st->in_pos, st->in_avail, out, room, 0, 0};
    const PumpStatus rc = at ? nsis_codec_step_at(st->codec, &span, at) : nsis_codec_step(st->codec, &span);
    const uint32_t used = static_cast<uint32_t>(span.used);
    *produced = static_cast<uint32_t>(span.made);
    st->in_pos += used;
    st->in_avail -= used;
    if (rc == PumpStatus::End) {
        st->stream_ended = ENDED;
    } else if (pump_failed(rc)) {
        st->stream_ended = FAILED;
    } else if (!used && !*produced && st->in_avail == 0 && st->in_left == 0) {
        st->stream_ended = CUT;  // the input is spent before the stream's end
    } else if (!used && !*produced) {
        st->stream_ended = FAILED;  // a decoder that takes nothing and gives nothing
    }
    if (*produced) return ARCERR_OK;
    return st->stream_ended == LIVE ? ARCERR_OK : ended_status(st->stream_ended);
}

int nsis_stream_read(nsis_state_t* st, uint8_t* out, uint32_t room, uint32_t* produced) {
    return stream_step(st, out, room, produced, nullptr);
}

int nsis_stream_read_at(nsis_state_t* st, uint32_t room, const uint8_t** p, uint32_t* produced) {
    *produced = 0;
    if (room > NSIS_WINDOW) room = NSIS_WINDOW;
    // LZMA answers with its dictionary and needs no window.
    if (st->method != NSIS_METHOD_LZMA)
        if (int rc = window_room(st, room)) return rc;
    *p = st->window;
    return stream_step(st, st->window, room, produced, p);
}

int nsis_solid_at(nsis_state_t* st, uint64_t pos, const uint8_t** p, uint32_t* avail) {
    // A stream a failed read stopped starts over: the host may read it now.
    if (!st->codec || pos < st->win_base || st->stream_ended == UNREAD) {
        int rc = nsis_stream_start(st, st->firstheader_offset + NSIS_FIRSTHEADER_SIZE, UINT64_MAX, UINT64_MAX);
        if (rc) return rc;
    }
    while (pos >= st->win_base + st->win_fill) {
        // Everything held has been used: decoding starts over at the front,
        // so the pages in use stay few and warm. (A member wanted again from
        // behind this point costs a decode from the stream's start.) LZMA
        // decodes in its own dictionary, where only the start of what is
        // held moves on.
        if (st->win_fill == NSIS_WINDOW || (pos == st->win_base + st->win_fill && st->win_fill >= kStepAhead)) {
            st->win_base += st->win_fill;
            st->win_fill = 0;
        }
        // Decoding stops soon after pos: a small installer's header needs a
        // few KiB, not a full window of fresh pages.
        uint64_t room = NSIS_WINDOW - st->win_fill;
        const uint64_t need = pos - (st->win_base + st->win_fill) + kStepAhead;
        if (room > need) room = need;
        uint32_t produced = 0;
        const uint8_t* at = nullptr;
        uint8_t* out = nullptr;
        // LZMA leaves its bytes in its own dictionary and needs no window;
        // the others decode into the window, grown first (it may move).
        if (st->method != NSIS_METHOD_LZMA) {
            if (int rc = window_room(st, st->win_fill + room)) return rc;
            st->win = st->window;
            out = st->window + st->win_fill;
        }
        int rc = stream_step(st, out, static_cast<uint32_t>(room), &produced, &at);
        if (produced) {
            // LZMA's bytes stay in its dictionary, after those held unless
            // the dictionary wrapped round to its front: the window then
            // starts there.
            if (at != st->win + st->win_fill) {
                st->win_base += st->win_fill;
                st->win_fill = 0;
                st->win = at;
            }
            st->win_fill += produced;
        }
        if (rc && !produced) return rc;
    }
    *p = st->win + (pos - st->win_base);
    *avail = static_cast<uint32_t>(st->win_base + st->win_fill - pos);
    return ARCERR_OK;
}

bool nsis_stream_done(const nsis_state_t* st) { return st && st->stream_ended == ENDED; }
