/*
 * Passes packed bytes through zlib, libbz2 or a plain copy behind one common step, and loops that
 * step between a source and a sink. The PumpDrive holds the decoder's state and the PumpFeed the
 * input not yet taken, so both carry over from one pump_drive_run to the next. Once a run sees the
 * stream's end, later runs return at once until pump_drive_reset.
 */
#include "core/pump_drive.h"

#include <cstring>

#include "core/input.h"
#include "core/output.h"

namespace {

PumpStatus start(PumpDrive* d, int zlib_framing) {
    PumpStatus r = PumpStatus::Ok;
    if (d->codec == PumpCodec::Zlib) r = zlib_pump_create(&d->z, zlib_framing, d->ctx);
    if (d->codec == PumpCodec::Bzip2) r = bzip2_pump_create(&d->bz, 0, 0, d->ctx);
    // Stored sets up no library decoder, so it never counts as live and pump_drive_free has
    // nothing to release for it.
    d->live = r == PumpStatus::Ok && d->codec != PumpCodec::Stored;
    return r;
}

// Copies what both sides allow: 10 bytes in and room for 4 copies 4 and leaves 6. Only a step
// given no input answers End, so the end comes one step after the last byte.
PumpStatus copy_step(PumpSpan* s) {
    if (s->avail == 0) return PumpStatus::End;
    const uint64_t n = s->avail < s->room ? s->avail : s->room;
    std::memcpy(s->out, s->in, n);
    s->used = s->made = n;
    return PumpStatus::Ok;
}

// Runs one library pump over the span through its own stream fields.
template <class Pump, class Run>
PumpStatus library_step(Pump* p, PumpSpan* s, Run run) {
    p->next_in = s->in;
    p->avail_in = s->avail;
    p->next_out = s->out;
    p->avail_out = s->room;
    const PumpStatus r = run(p);
    // The pump counts avail_in and avail_out down as it works: 100 bytes given and 30 left means
    // 70 used.
    s->used = s->avail - p->avail_in;
    s->made = s->room - p->avail_out;
    return r;
}

PumpStatus zlib_run(ZlibPump* p) { return zlib_pump_run(p); }

}  // namespace

PumpStatus pump_drive_create(PumpDrive* d, PumpCodec codec, int zlib_framing, host_ctx_t* ctx) {
    std::memset(d, 0, sizeof *d);
    d->codec = codec;
    d->ctx = ctx;
    return start(d, zlib_framing);
}

PumpStatus pump_drive_reset(PumpDrive* d) {
    d->ended = d->filled = false;
    switch (d->codec) {
        case PumpCodec::Zlib: return zlib_pump_reset(&d->z);
        case PumpCodec::Bzip2: {
            // A reset that failed leaves the record not live, so the next one creates the decoder
            // anew instead of resetting it.
            if (!d->live) return start(d, 0);
            const PumpStatus r = bzip2_pump_reset(&d->bz);
            d->live = r == PumpStatus::Ok;
            return r;
        }
        default: return PumpStatus::Ok;
    }
}

void pump_drive_free(PumpDrive* d) {
    if (d->live && d->codec == PumpCodec::Zlib) zlib_pump_free(&d->z);
    if (d->live && d->codec == PumpCodec::Bzip2) bzip2_pump_free(&d->bz);
    d->live = false;
}

PumpStatus pump_drive_step(PumpDrive* d, PumpSpan* s) {
    s->used = s->made = 0;
    switch (d->codec) {
        case PumpCodec::Zlib: return library_step(&d->z, s, zlib_run);
        case PumpCodec::Bzip2: return library_step(&d->bz, s, bzip2_pump_run);
        default: return copy_step(s);
    }
}

// Dry is set by the call after the last piece: a range of 10000 with a cap of 4096 gives 4096,
// 4096 and 1808 bytes, then dry.
int pump_range_source(void* range, PumpFeed* f) {
    auto* r = static_cast<PumpRange*>(range);
    if (r->left == 0) {
        f->dry = true;
        return 0;
    }
    const uint64_t n = r->left < f->cap ? r->left : f->cap;
    if (!arc_read_exact(r->file, r->at, f->buf, n, r->ctx))
        return ARCERR_READ;
    // The range moves on only after a whole read, so a failed one leaves it where it was.
    r->at += n;
    r->left -= n;
    f->next = f->buf;
    f->avail = n;
    return 0;
}

int pump_output_sink(void* output, const uint8_t* p, uint64_t n) {
    auto* o = static_cast<PumpOutput*>(output);
    return arc_write_charged(o->out, p, n, o->progress, 0, o->ctx);
}

PumpResult pump_drive_run(PumpDrive* d, PumpFeed* f, const PumpOut* o) {
    // Full is the answer that stands when the loop never starts because nothing is wanted or there
    // is no window to fill.
    PumpResult r{PumpEnd::Full, PumpStatus::Ok, 0, 0, 0};
    uint64_t held = 0;  // made into the window and not yet handed on
    if (d->ended) r.end = PumpEnd::Ended;
    bool going = !d->ended && o->want > 0 && (o->sink || o->cap > 0);
    while (going) {
        if (f->avail == 0 && !f->dry && f->source) {
            if (int rc = f->source(f->arg, f)) {
                r.end = PumpEnd::SourceFailed;
                r.code = rc;
                break;
            }
        }
        PumpSpan s{f->next, f->avail, o->buf + held, o->cap - held, 0, 0};
        // Keeps the last step from passing want: with a window of 4096, a want of 5000 and 4096
        // bytes made and handed on, the room is 904.
        if (s.room > o->want - r.made) s.room = o->want - r.made;
        const PumpStatus st = pump_drive_step(d, &s);
        f->next += s.used;
        f->avail -= s.used;
        held += s.made;
        r.made += s.made;
        r.status = st;
        d->filled = s.made == s.room;
        going = false;
        if (st == PumpStatus::End) {
            d->ended = true;
            r.end = PumpEnd::Ended;
        } else if (st != PumpStatus::Ok && st != PumpStatus::Stalled) {
            // Stalled is no failure here; whether bytes moved decides in the next branches.
            r.end = PumpEnd::Failed;
        } else if (s.used == 0 && s.made == 0 && (f->avail > 0 || f->dry || !f->source)) {
            // Nothing moved, and more input will not come or would not help.
            r.end = f->avail > 0 ? PumpEnd::Stuck : PumpEnd::Starved;
        } else if (r.made == o->want || (!o->sink && held == o->cap)) {
            r.end = PumpEnd::Full;
        } else {
            going = true;
        }
        // Runs after the end is decided, so bytes made before a decoder error or in a partly
        // filled window still reach the sink. A source failure breaks out above and leaves them
        // held.
        if (o->sink && held > 0 && (!o->whole || held == o->cap || !going)) {
            const int rc = o->sink(o->arg, o->buf, held);
            held = 0;
            if (rc) {
                // The decoder's error outranks the sink's, though the sink's code is still
                // recorded below.
                if (r.end != PumpEnd::Failed) r.end = PumpEnd::SinkFailed;
                r.code = rc;
                going = false;
            }
        }
    }
    r.held = held;
    return r;
}
