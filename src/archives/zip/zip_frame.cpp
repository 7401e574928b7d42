// The decoder frame shared by the ZIP methods: compressed bytes in, output
// out through the size limit, and the status table.
#include "archives/zip/zip_methods.h"
#include "codecs/huffman.h"
#include "core/output.h"
#include "abi.h"

int zip_map_error(ZipStatus status) {
    switch (status) {
        case ZIPS_OK: return ARCERR_OK;
        case ZIPS_BAD_DATA:
        case ZIPS_INCOMPLETE:
        case ZIPS_OVERSUBSCRIBED: return ARCERR_BAD_DATA;
        case ZIPS_SIZE_LIMIT: return ARCERR_SIZE_LIMIT;
        case ZIPS_WRITE: return ARCERR_WRITE;
        case ZIPS_SHORT: return ARCERR_UNEXPECTED_EOF;
        case ZIPS_ABORTED: return ARCERR_ABORTED;
        case ZIPS_NO_MEMORY: return ARCERR_NO_MEMORY;
    }
    return ARCERR_BAD_DATA;  // a value outside the enum (none is made)
}

int zipm_flush_to_arcerr(ZipStatus status) { return zip_map_error(status); }

int zipm_next_byte(zip_state_t* st) {
    if (st->csize_left <= 0) {
        --st->csize_left;
        return 0;
    }
    --st->csize_left;
    if (st->in_left == 0) {
        uint64_t n = st->csize_to_read < ZIP_BUF_SIZE ? st->csize_to_read : uint64_t{ZIP_BUF_SIZE};
        uint64_t got = zipm_read_at(st, st->inbuf, n);
        st->csize_to_read -= got;
        if (got < n || n == 0) st->in_short = 1;
        if (got == 0) return 0;
        st->in_pos = 0;
        st->in_left = static_cast<uint32_t>(got);
    }
    st->cur_byte = st->inbuf[st->in_pos++];
    --st->in_left;
    return 8;
}

void zipm_fill_bits(zip_state_t* st) {
    st->in_exhausted = 1;
    while (st->bitcnt <= 24) {
        if (!zipm_next_byte(st)) break;
        st->bitbuf |= static_cast<uint64_t>(st->cur_byte) << st->bitcnt;
        st->bitcnt += 8;
        st->in_exhausted = 0;
    }
}

bool zipm_take_bits(zip_state_t* st, uint32_t n, uint32_t* v) {
    if (st->bitcnt < static_cast<int32_t>(n)) {
        zipm_fill_bits(st);
        if (st->bitcnt < static_cast<int32_t>(n)) return false;
    }
    *v = static_cast<uint32_t>(st->bitbuf & ((1u << n) - 1));
    st->bitbuf >>= n;
    st->bitcnt -= static_cast<int32_t>(n);
    return true;
}

ZipStatus zipm_emit(zip_state_t* st, const uint8_t* p, uint64_t n) {
    progress_t* pr = &st->ctx->progress;
    int64_t before = pr->written;
    int rc = arc_write_charged(st->out, p, n, pr, 0, st->ctx);
    if (pr->written > before) st->flushed += static_cast<uint64_t>(pr->written - before);
    switch (rc) {
        case ARCERR_OK: return ZIPS_OK;
        case ARCERR_WRITE: return ZIPS_WRITE;
        case ARCERR_SIZE_LIMIT: return ZIPS_SIZE_LIMIT;
        default: return ZIPS_ABORTED;
    }
}

ZipStatus zipm_flush_output(zip_state_t* st) {
    if (!st->out_len) return ZIPS_OK;
    uint32_t n = st->out_len;
    st->out_len = 0;
    return zipm_emit(st, st->outbuf, n);
}

ZipStatus zipm_write_window(zip_state_t* st, uint32_t n) {
    const ZipStatus r = zipm_flush_output(st);
    return r != ZIPS_OK ? r : zipm_emit(st, st->window, n);
}

PumpStatus zipm_build_table(const uint8_t* lens, uint32_t n, const uint32_t* info, uint32_t* table, uint32_t cap,
                            uint32_t root) {
    return huff_build(table, cap, root, lens, n, info) == HuffBuild::Ok ? PumpStatus::Ok : PumpStatus::BadTable;
}
