// Methods 8 (deflate) and 9 (deflate64) through the module's own decoder.
// The decoder is made for the archive's first deflate member and kept, with
// its fixed-code tables, for every later one.
#include "archives/zip/zip_methods.h"
#include "abi.h"
#include "codecs/inflate/inflate.h"
#include "core/pump_errors.h"

int zipm_inflate(zip_state_t* st, int deflate64) {
    host_ctx_t* ctx = st->ctx;
    if (!st->inflate && !(st->inflate = inflate_create(ctx))) return ARCERR_NO_MEMORY;
    if (!st->zin && !(st->zin = static_cast<uint8_t*>(host_malloc(ZIP_ZIN_SIZE, ctx)))) return ARCERR_NO_MEMORY;
    inflate_t* z = st->inflate;
    inflate_reset(z, deflate64 ? InflateVariant::Deflate64 : InflateVariant::Deflate);

    // Data that decodes to more than one window past the declared size is bad.
    const uint64_t allowed = st->usize > UINT64_MAX - 65536 ? UINT64_MAX : st->usize + 65536;
    uint64_t produced = 0;
    size_t avail = 0, at = 0;
    bool input_done = false;
    for (;;) {
        if (at == avail && !input_done) {
            uint64_t n = st->csize_to_read < ZIP_ZIN_SIZE ? st->csize_to_read : uint64_t{ZIP_ZIN_SIZE};
            avail = static_cast<size_t>(zipm_read_at(st, st->zin, n));
            at = 0;
            st->csize_to_read -= avail;
            if (avail < n) st->in_short = 1;
            input_done = avail == 0;
        }
        size_t used = 0;
        PumpStatus s = inflate_decode(z, st->zin + at, avail - at, &used);
        at += used;
        size_t len = 0;
        const uint8_t* p = inflate_pending(z, &len);
        if (len) {
            uint64_t k = len;
            bool over = produced + k > allowed;
            if (over) k = allowed - produced;
            const int r = zipm_emit(st, p, k);
            inflate_take(z, len);
            produced += k;
            st->out_count = produced;
            if (r != ARCERR_OK) return r;
            if (over) return ARCERR_BAD_DATA;
        }
        if (s == PumpStatus::NeedsOutput || (s == PumpStatus::NeedsInput && !input_done)) continue;
        // The inflater answers End, BadData (whatever inflate_error says went
        // wrong) and, once the member's bytes are all in, NeedsInput: a
        // stream cut short. The one map says each.
        return arc_pump_error(s);
    }
}
