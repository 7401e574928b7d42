// ZIP method 95: the member's data is a whole .xz file, which must fill the
// compressed size exactly.
#include "archives/xz/xz.h"  // xz_map_error
#include "codecs/xz/xz_stream.h"
#include "archives/zip/zipm_outside.h"
#include "abi.h"

int zipm_xz(zip_state_t* st) {
    xz_stream_t* s = xz_decoder_create(st->ctx);
    if (!s) return ARCERR_NO_MEMORY;
    // Must be set before the first read, while the count still covers the whole member.
    s->total_in = st->csize_to_read;
    int rc = ARCERR_OK;
    for (;;) {
        int last = 0;
        if (!s->avail_in) {
            const uint64_t got = zipm_read_piece(st, st->inbuf, ZIP_BUF_SIZE);
            s->next_in = st->inbuf;
            s->avail_in = got;
            // A short piece or an exhausted member tells the decoder that no input follows. Once
            // everything is used, a later round reads 0 bytes and sets this again.
            last = got < ZIP_BUF_SIZE || !st->csize_to_read;
        }
        s->next_out = st->outbuf;
        s->avail_out = ZIP_BUF_SIZE;
        const PumpStatus status = xz_decode(s, last, st->ctx);
        // Written before the status is looked at, so bytes from the final or failing call still go
        // out, and a write error wins over the decoder's.
        rc = zipm_write(st, st->outbuf, ZIP_BUF_SIZE - s->avail_out);
        if (rc) break;
        if (status != PumpStatus::Ok) {
            rc = xz_map_error(status, s->check_mismatch);
            break;
        }
    }
    xz_decoder_free(s, st->ctx);
    return rc;
}
