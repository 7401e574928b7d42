// Raw deflate (RFC 1951) and deflate64 decoder: buffer in, buffer out.
//
// The decoder owns one linear buffer: up to 64 KiB of history followed by
// room for new output. decode() fills the room and leaves the new bytes
// pending; the caller takes them (pending()/take(), no copy) or lets run()
// copy them into a buffer of its own. When the room runs out, the history is
// slid down to the front, so back-references never wrap and the hot loop
// copies with plain word moves. run() given 32 KiB of room or more (and
// nothing pending) decodes straight into the caller's buffer instead (after
// the first 32 KiB of a call, or 64 KiB for deflate64, which go through the
// own buffer next to the history), and keeps the last 64 KiB it wrote as
// history: the caller's buffer is free to reuse once the call returns.
//
//   s = inflate_create(ctx); inflate_reset(s, INFLATE_DEFLATE);
//   loop: st = inflate_decode(s, in, n, &used);
//         write inflate_pending(s, &len); inflate_take(s, len);
//         NeedsInput: give more (none left: the stream is truncated);
//         NeedsOutput: take pending bytes; End / BadData: stop.
//
// Streams that continue one another's history (MSZIP's blocks) reset with
// keep_history set: back-references then reach into the previous stream.
// A back-reference to before the first byte decoded since the last plain
// reset is bad data (InflateError::DistanceTooFar), as in zlib.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/pump_span.h"
#include "codecs/pump_status.h"
#include "host/host_ctx.h"

// What was wrong with a stream that answered BadData, which stays its answer
// until the next reset.
enum class InflateError : uint8_t {
    None,
    BadBlockType,     // block type 3
    BadStoredLength,  // LEN is not the complement of NLEN
    BadCodeLengths,   // a repeat code runs past the lengths, or the first repeats nothing
    IncompleteCode,   // the literal/length or code-length code leaves codes unused
    OverSubscribed,   // more codes than the code space holds
    NoDistanceCodes,  // lengths are coded but no distance code exists
    BadSymbol,        // a code that is unused, or a symbol invalid for the variant
    DistanceTooFar,   // a back-reference before the start of the output
};

enum class InflateVariant : uint8_t {
    Deflate,    // 32 KiB history; length 258 for symbol 285
    Deflate64,  // 64 KiB history; symbol 285 is 3 + 16 extra bits; distance codes 30, 31
    // The deflate of NSIS installers: deflate whose stream starts on 32 KiB of
    // zero history (a reach past the first byte copies zeros, as the
    // installer's own decoder does) and refuses 30 or 31 in HLIT or HDIST.
    // They differ in the stored-block header:
    NsisLen16,    // LEN alone, 2 bytes (the older installer stubs)
    NsisLenNlen,  // LEN and NLEN, NLEN not compared
    NsisEither,   // LEN and NLEN when NLEN is LEN's complement, else LEN alone
};

struct inflate_t;

// Null when the host has no memory. About 380 KiB: tables and buffer.
[[nodiscard]] inflate_t* inflate_create(host_ctx_t* ctx);
void inflate_free(inflate_t* s, host_ctx_t* ctx);

// Starts a stream. Pending output is dropped; with keep_history the bytes
// already decoded stay reachable by back-references.
void inflate_reset(inflate_t* s, InflateVariant variant, bool keep_history = false);

// Decodes from in[0..n); *used receives the bytes taken: NeedsInput (every
// input byte was taken and the stream goes on), NeedsOutput (the buffer is
// full of pending output: take some), End (the last block ended; pending
// output may remain) or BadData (inflate_error() says why). Input bytes taken
// into the bit buffer count as used.
[[nodiscard]] PumpStatus inflate_decode(inflate_t* s, const uint8_t* in, size_t n, size_t* used);

// The output decoded and not yet taken.
const uint8_t* inflate_pending(const inflate_t* s, size_t* len);
void inflate_take(inflate_t* s, size_t n);

// decode() over the span, with the pending output copied into its room (sets
// used and made). NeedsOutput here means the room is full.
[[nodiscard]] PumpStatus inflate_run(inflate_t* s, PumpSpan* span);

InflateError inflate_error(const inflate_t* s);
