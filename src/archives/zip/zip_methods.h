// The ZIP decoder frame: what every method decoder of a ZIP member shares.
//
// How a method plugs in
// ---------------------
// zip_extract() hands the member to zip_run_method (zip_method_table.cpp),
// whose table names the decoder of each method; every one lives under
// codecs/ and is driven from a file of this folder: the inflater for
// ZIP_METHOD_DEFLATE and ZIP_METHOD_DEFLATE64 (zip_inflate.cpp), the PKWARE
// decoders for ZIP_METHOD_SHRUNK, the REDUCED ones and ZIP_METHOD_IMPLODED
// (zipm_pkware.cpp), and the adapters of ZIP_METHOD_BZIP2, ZIP_METHOD_LZMA,
// ZIP_METHOD_XZ and ZIP_METHOD_PPMD (zipm_*.cpp, their shared helpers in
// zipm_outside.h). A method the table does not name answers
// ARCERR_UNSUPPORTED_METHOD. To add one, write its decoder under codecs/,
// the file that drives it here, and give it a row there.
//
// Contract of a method (every one answers a module code, ARCERR_*):
// - On entry st->in_at is the file offset of the member's data, which it
//   reads in order through zipm_read_at (zipm_read_piece in zipm_outside.h),
//   never through the file's position. st->csize_to_read
//   holds the compressed size (read no more than that), st->usize the
//   uncompressed size from the directory, st->usize_left the same, and
//   st->flags / st->method the member's general-purpose flags and method.
// - st->inbuf and st->outbuf are ZIP_BUF_SIZE-byte buffers it may use.
//   Output goes to st->out either through the output buffer (place bytes at
//   st->outbuf + st->out_len, count them in st->out_len and call
//   zipm_flush_output when it is full) or directly with zipm_emit(); both
//   charge the size limit and the progress callback of the host context
//   (st->ctx->progress) and answer the writer's codes.
// - After it answers ARCERR_OK the frame flushes what is left in st->outbuf;
//   after deflate, deflate64, shrink, reduce and implode it flushes after
//   damage too (zip_method_table.cpp), so what decoded is written.
// - Memory comes from st->ctx (host_malloc ...), with the module's caps, and
//   is freed on every path.
// What a decoder under codecs/ answers (PumpStatus) becomes a module code
// through the one map, arc_pump_error, in the file that drives it.
#pragma once

#include <cstdint>

#include "archives/zip/zip.h"

// Reads the member's next n compressed bytes (its data is read in order from
// st->in_at, which moves past them) into buf: the count, short only at the end
// of the file or when the file cannot be read there.
inline uint64_t zipm_read_at(zip_state_t* st, uint8_t* buf, uint64_t n) {
    return n == 0 ? 0 : arc_read_on(st->in, &st->in_at, buf, n, st->ctx);
}

// Writes the bytes waiting in st->outbuf: ARCERR_OK, or ARCERR_SIZE_LIMIT,
// ARCERR_WRITE, ARCERR_ABORTED (the writer's answers, core/output.h).
[[nodiscard]] int zipm_flush_output(zip_state_t* st);
// Writes n bytes to the output, charging them to the size limit; writes only
// up to the limit. Same codes as zipm_flush_output.
[[nodiscard]] int zipm_emit(zip_state_t* st, const uint8_t* p, uint64_t n);

// The PKWARE methods (zipm_pkware.cpp): ARCERR_OK when the member decoded
// whole, ARCERR_UNEXPECTED_EOF, ARCERR_BAD_DATA, ARCERR_NO_MEMORY, or the
// code of a write that failed. The last piece they made may still wait in
// st->outbuf.
[[nodiscard]] int zipm_unshrink(zip_state_t* st);
[[nodiscard]] int zipm_unreduce(zip_state_t* st);
[[nodiscard]] int zipm_explode(zip_state_t* st);
// Deflate (deflate64 set: deflate64) through the inflater (zip_inflate.cpp):
// the same codes.
[[nodiscard]] int zipm_inflate(zip_state_t* st, int deflate64);

// The methods that call a library decoder (bzip2, the LZMA SDK).
[[nodiscard]] int zipm_bzip2(zip_state_t* st);
[[nodiscard]] int zipm_lzma(zip_state_t* st);
[[nodiscard]] int zipm_xz(zip_state_t* st);
[[nodiscard]] int ppmdi_zip_decode(zip_state_t* st);

// Whether zip_run_method has a decoder for `method`.
[[nodiscard]] bool zip_method_known(uint16_t method);
// Runs the decoder of `method` with the state set up for the member; answers
// a module code, ARCERR_UNSUPPORTED_METHOD for a method it has no decoder of.
[[nodiscard]] int zip_run_method(zip_state_t* st, uint16_t method);
