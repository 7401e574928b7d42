/*
 * Decodes bzip2 streams from a host file into the caller's buffers, feeding the decompressor from
 * a buffer inside the reader. A caller opens, reads until End, asks whether anything follows,
 * steps to the next stream and reads on, then closes. The reader's last_error enforces that order,
 * because the two calls made between streams act only while it is End.
 */
#include "archives/bzip2/bz2_reader.h"

#include "core/input.h"

namespace {

void set(PumpStatus* err, bz2f_reader_t* r, PumpStatus code) {
    if (err) *err = code;
    if (r) r->last_error = code;
}

// Refills the input once it is all taken; sets eof when the file gives
// nothing more.
void refill(bz2f_reader_t* r) {
    // Loading over input not yet taken would lose bytes of this stream or the next. Once eof is
    // set the file is not read again.
    if (r->strm.avail_in || r->eof) return;
    const uint64_t got = arc_read_on(r->file, &r->pos, r->buf, BZ2F_BUF, r->ctx);
    if (!got) r->eof = 1;
    r->strm.next_in = r->buf;
    r->strm.avail_in = got;
}

}  // namespace

bz2f_reader_t* bz2f_read_open(PumpStatus* err, host_file_t* f, uint64_t at, host_ctx_t* ctx) {
    set(err, nullptr, PumpStatus::Ok);
    if (!f || !ctx) {
        set(err, nullptr, PumpStatus::Misuse);
        return nullptr;
    }
    auto* r = static_cast<bz2f_reader_t*>(host_calloc(1, sizeof(bz2f_reader_t), ctx));
    if (!r) {
        set(err, nullptr, PumpStatus::NoMemory);
        return nullptr;
    }
    r->file = f;
    r->pos = at;
    r->ctx = ctx;
    const PumpStatus ret = bzip2_pump_create(&r->strm, 0, 0, ctx);
    if (ret != PumpStatus::Ok) {
        host_free(r, ctx);
        set(err, nullptr, ret);
        return nullptr;
    }
    r->live = 1;
    r->strm.next_in = r->buf;
    r->strm.avail_in = 0;
    return r;
}

// Not pump_drive_run: a pull reader that stops at each stream's end to look
// at what follows it, and starts the next stream with the input it holds,
// which the drive's feed keeps to itself.
uint64_t bz2f_read(PumpStatus* err, bz2f_reader_t* r, void* buf, uint64_t n) {
    if (!r || (n > 0 && !buf) || !r->live) {
        set(err, r, PumpStatus::Misuse);
        return 0;
    }
    set(err, r, PumpStatus::Ok);
    // Asking for no bytes still leaves the status at Ok, so after an End it also shuts off
    // bz2f_read_next.
    if (n == 0) return 0;
    r->strm.next_out = static_cast<uint8_t*>(buf);
    r->strm.avail_out = n;
    for (;;) {
        refill(r);
        const PumpStatus ret = bzip2_pump_run(&r->strm);
        const uint64_t made = n - r->strm.avail_out;
        if (ret != PumpStatus::Ok && ret != PumpStatus::End) {
            set(err, r, ret);
            return made;
        }
        // Truncated needs room left in the output: a full buffer returns Ok first, and the next
        // call finds the cut. If 100 bytes are asked for and the file ends after 40, the answer is
        // 40 with Truncated.
        if (ret == PumpStatus::Ok && r->eof && !r->strm.avail_in && r->strm.avail_out) {
            set(err, r, PumpStatus::Truncated);
            return made;
        }
        if (ret == PumpStatus::End) {
            set(err, r, PumpStatus::End);
            return made;
        }
        if (!r->strm.avail_out) return n;
    }
}

bool bz2f_read_at_end(bz2f_reader_t* r) {
    if (!r || r->last_error != PumpStatus::End) return false;
    // A stream can end exactly where the buffered input does, so the file is tried before the
    // answer.
    refill(r);
    return r->strm.avail_in == 0;
}

PumpStatus bz2f_read_next(bz2f_reader_t* r) {
    if (!r || !r->live || r->last_error != PumpStatus::End) return PumpStatus::Misuse;
    const PumpStatus ret = bzip2_pump_reset(&r->strm);
    // A failed reset clears live, and later reads then answer Misuse. After a good one last_error
    // is Ok, so a second call in a row is refused.
    r->live = ret == PumpStatus::Ok;
    r->last_error = ret;
    return ret;
}

void bz2f_read_close(bz2f_reader_t* r, host_ctx_t* ctx) {
    if (!r) return;
    // The pump goes first because strm lies inside the block freed next.
    bzip2_pump_free(&r->strm);
    host_free(r, ctx);
}
