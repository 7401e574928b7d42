// ZIP method 12: the member's data is one bzip2 stream, decoded by libbz2.
#include <bzlib.h>

#include "archives/zip/zipm_outside.h"
#include "module/abi.h"

int zipm_bzip2(zip_state_t* st) {
    if (st->csize_to_read == 0) return ARCERR_BAD_HEADER;
    bz_stream bz{};
    bz.bzalloc = bz_lib_alloc;
    bz.bzfree = bz_lib_free;
    bz.opaque = st->ctx;
    const int init = BZ2_bzDecompressInit(&bz, 0, 0);
    if (init != BZ_OK) return init == BZ_MEM_ERROR ? ARCERR_NO_MEMORY : ARCERR_UNSUPPORTED_METHOD;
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
            bz.next_in = reinterpret_cast<char*>(st->inbuf);
            bz.avail_in = static_cast<unsigned>(got);
        }
        bz.next_out = reinterpret_cast<char*>(st->outbuf);
        bz.avail_out = ZIP_BUF_SIZE;
        const int ret = BZ2_bzDecompress(&bz);
        const uint64_t made = ZIP_BUF_SIZE - bz.avail_out;
        // What decoded before a failure is kept.
        rc = zipm_write(st, st->outbuf, made);
        if (rc) break;
        total += made;
        if (ret != BZ_OK && ret != BZ_STREAM_END) {
            rc = ARCERR_BAD_DATA;
            break;
        }
        if (ret == BZ_STREAM_END) {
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
    BZ2_bzDecompressEnd(&bz);
    return rc;
}
