#include "archives/bzip2/bz2_reader.h"

#include <cstring>

#include "codecs/bzip2_pump.h"
#include "core/input.h"

namespace {

void set(PumpStatus* err, bz2f_reader_t* r, PumpStatus code) {
    if (err) *err = code;
    if (r) r->last_error = code;
}

}  // namespace

bz2f_reader_t* bz2f_read_open(PumpStatus* err, host_file_t* f, uint64_t at, int verbosity, int small,
                              const void* unused, int count, host_ctx_t* ctx) {
    set(err, nullptr, PumpStatus::Ok);
    if (!f || !ctx || verbosity < 0 || verbosity > 4 || (small != 0 && small != 1) ||
        (unused == nullptr && count != 0) || (unused != nullptr && (count < 0 || count > BZ2F_BUF))) {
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
    if (count > 0) std::memcpy(r->buf, unused, static_cast<size_t>(count));
    r->count = count;
    const PumpStatus ret = bzip2_pump_create(&r->strm, verbosity, small, ctx);
    if (ret != PumpStatus::Ok) {
        host_free(r, ctx);
        set(err, nullptr, ret);
        return nullptr;
    }
    r->strm.next_in = r->buf;
    r->strm.avail_in = static_cast<uint64_t>(count);
    r->initialised = 1;
    return r;
}

// Not pump_drive_run: a pull reader that stops at each stream's end and hands
// the bytes it read past it back (bz2f_read_get_unused) for the next stream,
// which the drive's feed keeps to itself.
int bz2f_read(PumpStatus* err, bz2f_reader_t* r, void* buf, int n) {
    if (!r || n < 0 || (n > 0 && !buf) || r->writing) {
        set(err, r, PumpStatus::Misuse);
        return 0;
    }
    set(err, r, PumpStatus::Ok);
    if (n == 0) return 0;
    r->strm.next_out = static_cast<uint8_t*>(buf);
    r->strm.avail_out = static_cast<uint64_t>(n);
    for (;;) {
        if (!r->strm.avail_in && !r->eof) {
            const uint64_t got = arc_read_on(r->file, &r->pos, r->buf, BZ2F_BUF, r->ctx);
            if (!got) r->eof = 1;
            r->count = static_cast<int32_t>(got);
            r->strm.next_in = r->buf;
            r->strm.avail_in = got;
        }
        const PumpStatus ret = bzip2_pump_run(&r->strm);
        const int made = n - static_cast<int>(r->strm.avail_out);
        if (ret != PumpStatus::Ok && ret != PumpStatus::End) {
            set(err, r, ret);
            return made;
        }
        if (ret == PumpStatus::Ok && r->eof && !r->strm.avail_in && r->strm.avail_out) {
            set(err, r, PumpStatus::Stalled);
            return made;
        }
        if (ret == PumpStatus::End) {
            set(err, r, PumpStatus::End);
            return made;
        }
        if (!r->strm.avail_out) return n;
    }
}

void bz2f_read_get_unused(PumpStatus* err, bz2f_reader_t* r, const void** unused, int* count) {
    if (!r || !unused || !count || r->last_error != PumpStatus::End) {
        set(err, r, PumpStatus::Misuse);
        return;
    }
    set(err, r, PumpStatus::Ok);
    *unused = r->strm.next_in;
    *count = static_cast<int>(r->strm.avail_in);
    r->last_error = PumpStatus::End;
}

void bz2f_read_close(PumpStatus* err, bz2f_reader_t* r, host_ctx_t* ctx) {
    if (err) *err = PumpStatus::Ok;
    if (!r) return;
    if (r->initialised) bzip2_pump_free(&r->strm);
    host_free(r, ctx);
}
