// The one way in. A reader takes its bytes through arc_read_at (one positioned
// read) and parses every header through a ByteCursor (util/byte_view.h) handed
// out by an InputView: a read-ahead window over the file, so a run of small
// header reads costs one host read, and a length read from the file can never
// run past the bytes that were read (the cursor reads zeros and sets its
// sticky error instead).
//
//   InputView in(h->file, &h->ctx);
//   ByteCursor c = in.at(offset, 30);           // a local header
//   uint32_t sig = c.u32le(); ... uint32_t name_len = c.u16le();
//   if (!c.ok()) return ARCERR_BAD_HEADER;       // one check per record
//   ByteCursor name = in.at(offset + 30, name_len);
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "util/byte_view.h"

// arc_read_at, arc_read_exact for a read that only the n bytes whole will
// do, and arc_read_on for input taken in order from an offset the reader
// keeps (it moves the offset past what was read) are declared in
// host/host_ctx.h, beside the host's file calls, so that the plumbing beneath
// the frame (util's PE reader) reads the same way: they are this way in's,
// and a reader keeps no read helper of its own.

// Leaves the file at pos: before file_copy_range (core/output.h), which
// copies from the file's position, and for a lister that leaves the file past
// the member it gave (see arc_listing_at_start). False when pos is above
// INT64_MAX or the file cannot be positioned.
[[nodiscard]] bool arc_seek_at(host_file_t* f, uint64_t pos, host_ctx_t* ctx);

class InputView {
public:
    // The most one cursor can cover: larger records are read with arc_read_at
    // into a buffer of the reader's own.
    static constexpr uint32_t kCapacity = 8192;

    InputView(host_file_t* f, host_ctx_t* ctx) : f_(f), ctx_(ctx) {}
    InputView(const InputView&) = delete;
    InputView& operator=(const InputView&) = delete;

    // A cursor over the n bytes at pos. Fewer bytes there (the end of the
    // file, a failed read, n above kCapacity) give a cursor over what is
    // there, whose reads past it fail.
    ByteCursor at(uint64_t pos, uint32_t n);
    // Forgets what was read ahead (after the file changed under the view).
    void drop() { len_ = 0; }

private:
    host_file_t* f_;
    host_ctx_t* ctx_;
    uint64_t start_ = 0;  // file offset of buf_[0]
    uint32_t len_ = 0;    // bytes of buf_ that hold the file
    uint8_t buf_[kCapacity];
};
