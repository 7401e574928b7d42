// The ZIP decoder frame: what every method decoder of a ZIP member shares.
//
// How a method plugs in
// ---------------------
// zip_extract() hands the member to zip_run_method (zip_method_table.cpp),
// whose switch names the decoder of each method; every one lives under
// codecs/ and is driven from a file of this folder: the inflater for
// ZIP_METHOD_DEFLATE and ZIP_METHOD_DEFLATE64 (zip_inflate.cpp), the PKWARE
// decoders for ZIP_METHOD_SHRUNK, the REDUCED ones and ZIP_METHOD_IMPLODED
// (zipm_pkware.cpp), and the adapters of ZIP_METHOD_BZIP2, ZIP_METHOD_LZMA,
// ZIP_METHOD_XZ and ZIP_METHOD_PPMD (zipm_*.cpp, their shared helpers in
// zipm_outside.h). A method the switch does not name answers
// ARCERR_UNSUPPORTED_METHOD. To add one, write its decoder under codecs/,
// the file that drives it here, and give it a case there.
//
// Contract of an adapter (bzip2, LZMA, XZ and PPMd answer a module code,
// ARCERR_*):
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
//   (st->ctx->progress). Their statuses map with zipm_flush_to_arcerr.
// - After it answers ARCERR_OK the frame flushes what is left in st->outbuf.
// - Memory comes from st->ctx (host_malloc ...), with the module's caps, and
//   is freed on every path.
//
// The PKWARE adapters answer the decoder's PumpStatus instead, mapped to the
// statuses below in one place (from_pump in zip_method_table.cpp): when a
// write fails they answer OutputFailed and keep the write's status in *why.
// Deflate and deflate64 answer the statuses below; zip_map_error turns those
// into module codes.
#pragma once

#include <cstdint>

#include "archives/zip/zip.h"
#include "codecs/pump_status.h"

// What the frame and deflate answer, and what the PKWARE decoders' answers
// come to.
enum ZipStatus : int {
    ZIPS_OK = 0,
    ZIPS_BAD_DATA,        // invalid code, bad tree description, bad block
    ZIPS_SIZE_LIMIT,      // the size limit was reached while writing
    ZIPS_WRITE,           // the output write failed
    ZIPS_SHORT,           // the compressed data ended too early
    ZIPS_ABORTED,         // the progress callback asked to stop
    ZIPS_NO_MEMORY,
    ZIPS_INCOMPLETE,      // incomplete code set
    ZIPS_OVERSUBSCRIBED,  // over-subscribed code lengths
};

// A frame status as a module code: ARCERR_OK, ARCERR_BAD_DATA (damaged data
// and code sets alike), ARCERR_SIZE_LIMIT, ARCERR_WRITE,
// ARCERR_UNEXPECTED_EOF, ARCERR_ABORTED or ARCERR_NO_MEMORY.
int zip_map_error(ZipStatus status);

// Reads the member's next n compressed bytes (its data is read in order from
// st->in_at, which moves past them) into buf: the count, short only at the end
// of the file or when the file cannot be read there.
inline uint64_t zipm_read_at(zip_state_t* st, uint8_t* buf, uint64_t n) {
    return n == 0 ? 0 : arc_read_on(st->in, &st->in_at, buf, n, st->ctx);
}

// Writes the bytes waiting in st->outbuf: ZIPS_OK, or ZIPS_SIZE_LIMIT,
// ZIPS_WRITE, ZIPS_ABORTED.
[[nodiscard]] ZipStatus zipm_flush_output(zip_state_t* st);
// Writes n bytes to the output, charging them to the size limit; writes only
// up to the limit. Same statuses as zipm_flush_output.
[[nodiscard]] ZipStatus zipm_emit(zip_state_t* st, const uint8_t* p, uint64_t n);
// A write's status (zipm_emit, zipm_flush_output) as a module code:
// ARCERR_OK, ARCERR_SIZE_LIMIT, ARCERR_WRITE or ARCERR_ABORTED.
int zipm_flush_to_arcerr(ZipStatus status);

// The PKWARE methods (zipm_pkware.cpp): End when the member decoded whole,
// Truncated, BadData, BadTable, NoMemory, or OutputFailed with the write's
// status in *why.
[[nodiscard]] PumpStatus zipm_unshrink(zip_state_t* st, ZipStatus* why);
[[nodiscard]] PumpStatus zipm_unreduce(zip_state_t* st, ZipStatus* why);
[[nodiscard]] PumpStatus zipm_explode(zip_state_t* st, ZipStatus* why);
[[nodiscard]] ZipStatus zipm_inflate(zip_state_t* st, int deflate64);

// The methods that call a library decoder (bzip2, the LZMA SDK).
int zipm_bzip2(zip_state_t* st);
int zipm_lzma(zip_state_t* st);
int zipm_xz(zip_state_t* st);
int ppmdi_zip_decode(zip_state_t* st);

// Runs the decoder of `method` with the state set up for the member; answers
// a module code, or -1 when the method is unknown.
int zip_run_method(zip_state_t* st, uint16_t method);
