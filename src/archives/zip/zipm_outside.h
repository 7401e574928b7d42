// What the ZIP methods decoded by another codec (bzip2, LZMA, PPMd, XZ)
// share: compressed bytes read in pieces that never pass the member's end,
// and output written through the frame as a module code.
#pragma once

#include <cstdint>

#include "archives/zip/zip_methods.h"

// Reads up to max compressed bytes of the member into buf (never more than
// the member has left); answers the count, which is short only when the
// file ended.
inline uint64_t zipm_read_piece(zip_state_t* st, uint8_t* buf, uint64_t max) {
    const uint64_t n = st->csize_to_read < max ? st->csize_to_read : max;
    const uint64_t got = zipm_read_at(st, buf, n);
    st->csize_to_read -= got;
    if (got < n) st->in_short = 1;
    return got;
}

// Writes n decoded bytes, charged to the size limit and the progress
// callback: 0, ARCERR_SIZE_LIMIT, ARCERR_WRITE or ARCERR_ABORTED.
[[nodiscard]] inline int zipm_write(zip_state_t* st, const uint8_t* p, uint64_t n) {
    return n ? zipm_emit(st, p, n) : 0;
}
