// ZIP method 12: the member's data is one bzip2 stream, decoded by libbz2.
#include "archives/zip/zipm_outside.h"
#include "codecs/bzip2_pump.h"
#include "abi.h"

int zipm_bzip2(zip_state_t* st) {
    if (st->csize_to_read == 0) return ARCERR_BAD_HEADER;
    Bzip2Pump bz;
    const PumpStatus init = bzip2_pump_create(&bz, 0, 0, st->ctx);
    if (init != PumpStatus::Ok) return init == PumpStatus::NoMemory ? ARCERR_NO_MEMORY : ARCERR_UNSUPPORTED_METHOD;
    uint64_t total = 0;
    int rc = ARCERR_OK;
    for (;;) {
        if (!bz.avail_in && st->csize_to_read) {
            const uint64_t want = st->csize_to_read < ZIP_BUF_SIZE ? st->csize_to_read : uint64_t{ZIP_BUF_SIZE};
            const uint64_t got = zipm_read_piece(st, st->inbuf, ZIP_BUF_SIZE);
            if (got < want) {
                rc = ARCERR_READ;
                break;
            }
            bz.next_in = st->inbuf;
            bz.avail_in = got;
        }
        bz.next_out = st->outbuf;
        bz.avail_out = ZIP_BUF_SIZE;
        const PumpStatus ret = bzip2_pump_run(&bz);
        const uint64_t made = ZIP_BUF_SIZE - bz.avail_out;
        // What decoded before a failure is kept.
        rc = zipm_write(st, st->outbuf, made);
        if (rc) break;
        total += made;
        if (ret != PumpStatus::Ok && ret != PumpStatus::End) {
            rc = ARCERR_BAD_DATA;
            break;
        }
        if (ret == PumpStatus::End) {
            // Only the first stream counts; more output than the directory
            // says is delivered and flagged.
            rc = st->usize && total > st->usize ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
            break;
        }
        if (!made && !bz.avail_in && !st->csize_to_read) {
            rc = ARCERR_BAD_DATA;
            break;
        }
    }
    bzip2_pump_free(&bz);
    return rc;
}
