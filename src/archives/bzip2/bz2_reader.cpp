#include "archives/bzip2/bz2_reader.h"

#include <cstring>

#include "codecs/bzip2_pump.h"
#include "core/input.h"

namespace {

void set(int* err, bz2f_reader_t* r, int code) {
    if (err) *err = code;
    if (r) r->last_error = code;
}

// The library's own code for what the pump answered; a refused call is
// reported as libbz2 would after a stream's end.
int bz_code(PumpStatus s, int misuse) {
    switch (s) {
        case PumpStatus::Ok: return BZ_OK;
        case PumpStatus::End: return BZ_STREAM_END;
        case PumpStatus::BadData: return BZ_DATA_ERROR;
        case PumpStatus::BadMagic: return BZ_DATA_ERROR_MAGIC;
        case PumpStatus::NoMemory: return BZ_MEM_ERROR;
        default: return misuse;
    }
}

}  // namespace

bz2f_reader_t* bz2f_read_open(int* err, host_file_t* f, uint64_t at, int verbosity, int small, const void* unused,
                              int count, host_ctx_t* ctx) {
    set(err, nullptr, BZ_OK);
    if (!f || !ctx || verbosity < 0 || verbosity > 4 || (small != 0 && small != 1) ||
        (unused == nullptr && count != 0) || (unused != nullptr && (count < 0 || count > BZ2F_BUF))) {
        set(err, nullptr, BZ_PARAM_ERROR);
        return nullptr;
    }
    auto* r = static_cast<bz2f_reader_t*>(host_calloc(1, sizeof(bz2f_reader_t), ctx));
    if (!r) {
        set(err, nullptr, BZ_MEM_ERROR);
        return nullptr;
    }
    r->file = f;
    r->pos = at;
    r->ctx = ctx;
    if (count > 0) std::memcpy(r->buf, unused, static_cast<size_t>(count));
    r->count = count;
    const int ret = bz_code(bzip2_pump_init(&r->strm, verbosity, small, ctx), BZ_PARAM_ERROR);
    if (ret != BZ_OK) {
        host_free(r, ctx);
        set(err, nullptr, ret);
        return nullptr;
    }
    r->strm.next_in = r->buf;
    r->strm.avail_in = static_cast<uint64_t>(count);
    r->initialised = 1;
    return r;
}

int bz2f_read(int* err, bz2f_reader_t* r, void* buf, int n) {
    if (!r || n < 0 || (n > 0 && !buf)) {
        set(err, r, BZ_PARAM_ERROR);
        return 0;
    }
    if (r->writing) {
        set(err, r, BZ_SEQUENCE_ERROR);
        return 0;
    }
    set(err, r, BZ_OK);
    if (n == 0) return 0;
    r->strm.next_out = static_cast<uint8_t*>(buf);
    r->strm.avail_out = static_cast<uint64_t>(n);
    for (;;) {
        if (!r->strm.avail_in && !r->eof) {
            const uint64_t got = r->pos > uint64_t(INT64_MAX)
                                     ? 0
                                     : arc_read_at(r->file, static_cast<int64_t>(r->pos), r->buf, BZ2F_BUF, r->ctx);
            if (!got) r->eof = 1;
            r->pos += got;
            r->count = static_cast<int32_t>(got);
            r->strm.next_in = r->buf;
            r->strm.avail_in = got;
        }
        const int ret = bz_code(bzip2_pump_run(&r->strm), BZ_SEQUENCE_ERROR);
        const int made = n - static_cast<int>(r->strm.avail_out);
        if (ret != BZ_OK && ret != BZ_STREAM_END) {
            set(err, r, ret);
            return made;
        }
        if (ret == BZ_OK && r->eof && !r->strm.avail_in && r->strm.avail_out) {
            set(err, r, BZ_UNEXPECTED_EOF);
            return made;
        }
        if (ret == BZ_STREAM_END) {
            set(err, r, BZ_STREAM_END);
            return made;
        }
        if (!r->strm.avail_out) return n;
    }
}

void bz2f_read_get_unused(int* err, bz2f_reader_t* r, const void** unused, int* count) {
    if (!r || !unused || !count) {
        set(err, r, BZ_PARAM_ERROR);
        return;
    }
    if (r->last_error != BZ_STREAM_END) {
        set(err, r, BZ_SEQUENCE_ERROR);
        return;
    }
    set(err, r, BZ_OK);
    *unused = r->strm.next_in;
    *count = static_cast<int>(r->strm.avail_in);
    r->last_error = BZ_STREAM_END;
}

void bz2f_read_close(int* err, bz2f_reader_t* r, host_ctx_t* ctx) {
    if (err) *err = BZ_OK;
    if (!r) return;
    if (r->initialised) bzip2_pump_end(&r->strm);
    host_free(r, ctx);
}
