// An .xz file as an archive of one member: the decoded content of all its
// streams, named after the archive (backup.tar.xz → backup.tar, data.txz →
// data.tar).
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "core/formats.h"
#include "core/handle.h"

// The row of ARCTYPE_XZ.

// The per-archive state: where extraction charges its output, and what the
// listing ends with behind its member (the file's structure, xz_check_layout).
struct xz_state_t {
    progress_t* progress;
    int32_t end_status;
};

xz_state_t* xz_create(host_ctx_t* ctx, progress_t* progress);
void xz_free(xz_state_t* s, host_ctx_t* ctx);
// Lists the one member at file position 0 when a listing starts (`first`
// set, or the file back at its start) and leaves the file past it; 1 member,
// 0 none. The status's error word becomes 0 with the member (ARCERR_READ when
// the file cannot be left there), and at the end what xz_check_layout says of
// the file.
int xz_next_entry(arc_handle_t* h, arc_member_t* m, int first);
// The file's streams walked backwards from its end through their footers,
// indexes and headers, as xz -l reads them: ARCERR_OK; ARCERR_UNEXPECTED_EOF
// when the file does not end in a stream footer (a file cut short) or a
// structure lies outside it; ARCERR_BAD_HEADER when an index, footer or
// header is no such structure or they disagree; ARCERR_MALFORMED_HEADER when
// all agree but a CRC-32 of theirs differs (the decoder's answer too)
// (xz_streams.cpp).
[[nodiscard]] int xz_check_layout(host_file_t* f, uint64_t size, host_ctx_t* ctx);
// Decodes the whole file into out; an ARCERR_ code.
int xz_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// The module's code of a final status of xz_decode (codecs/xz/xz_stream.h),
// for every reader that decodes .xz data through it: this one and ZIP's
// method 95. check_mismatch is the stream's flag: a whole stream one of
// whose header, index or footer CRC-32s differed ends with
// ARCERR_MALFORMED_HEADER.
[[nodiscard]] int xz_map_error(PumpStatus status, uint32_t check_mismatch);
