// Drives a library decoder over packed bytes: zlib's inflater or libbz2's
// decompressor (through their adapters), or a plain copy beside them. A
// reader that decodes zlib or bzip2 data of its own goes through here: one
// record for either library, one step that says what it took and made, and
// one loop that feeds the step from a source (a range of the file read with
// arc_read_at, or a reader's own framing) and hands what it makes to a sink
// (the member's output through arc_write_charged, or a reader's buffer), or
// fills a reader's buffer. The loop answers how it stopped in one record, and
// each reader maps that to its own codes once.
//
// Those that call an adapter themselves, each saying why beside its code:
// the PDF Flate filter (documents/pdf/pdf_filter_chain.cpp) is one step of
// a node in a chain of filters whose passes are the loop, and it tells zlib
// when its input is the last, which the step here does not carry; the
// stream decompressor's zlib method (core/codecs/strm_zlib.cpp) is one step
// that the decompressor's own loop calls; the gzip and bzip2 file readers
// (archives/gzip/gzip_reader.cpp, archives/bzip2/bz2_reader.cpp) are pull
// readers that stop at each stream's end to look at what follows; SAP CAR
// (packages/sapcar/sapcar_decompress.cpp) reads its block framing and primes
// each stream between steps.
//
// Looping: while the stream has not ended, the input is refilled from the
// source whenever it is empty (the source may leave it empty while the
// decoder holds output it could not give, see `filled`), one step runs, and
// what it made is handed on. The loop never asks the source for more after
// the stream's end, and after the source is dry it still steps, so output
// the decoder held comes out before the drive says the input ran short.
#pragma once

#include <cstdint>

#include "codecs/bzip2_pump.h"
#include "codecs/pump_span.h"
#include "codecs/pump_status.h"
#include "codecs/zlib_pump.h"
#include "core/progress.h"

enum class PumpCodec : uint8_t {
    Stored,  // the input as it is; it ends with a step given no input
    Zlib,    // zlib's inflater, with the framing given at init
    Bzip2,   // libbz2's decompressor
};

struct PumpDrive {
    PumpCodec codec;
    bool live;    // a library decoder is set up and must be ended
    bool ended;   // the stream's end was decoded (until the next reset)
    bool filled;  // the last step filled its room: the decoder may hold more
    host_ctx_t* ctx;
    union {
        ZlibPump z;  // the codec's own record, for what only it offers (priming)
        Bzip2Pump bz;
    };
};

// Sets up a drive (the record is cleared first); zlib_framing is a
// ZLIB_FRAMING_ value, read for zlib only. NoMemory or Misuse when the
// library cannot start; the record then holds nothing to end.
[[nodiscard]] PumpStatus pump_drive_create(PumpDrive* d, PumpCodec codec, int zlib_framing, host_ctx_t* ctx);
// Starts the next stream with the same codec.
[[nodiscard]] PumpStatus pump_drive_reset(PumpDrive* d);
// Releases the library decoder; harmless on a record that holds none.
void pump_drive_free(PumpDrive* d);

// Decodes from s->in into s->out once (a PumpSpan, codecs/pump_span.h) and
// sets used and made. The library's
// answer: Stalled when nothing could be done with the input and room given.
[[nodiscard]] PumpStatus pump_drive_step(PumpDrive* d, PumpSpan* s);

struct PumpFeed;
// Called when the feed is empty: points next/avail at more input (in buf, of
// up to cap bytes, or elsewhere), sets dry when none will come, or leaves
// the feed empty while the drive's `filled` is set (the decoder gives what
// it holds first). 0, or a code of the source's own, which ends the loop.
using pump_source_fn = int (*)(void* arg, PumpFeed* f);

struct PumpFeed {
    const uint8_t* next;  // input not yet taken
    uint64_t avail;
    bool dry;             // no more input will come
    uint8_t* buf;         // room for the source to read into
    uint64_t cap;
    pump_source_fn source;  // null: next/avail is all the input there is
    void* arg;
};

// The source over a range of a file: reads it in pieces of the feed's cap
// through arc_read_at; a piece that cannot be read whole answers ARCERR_READ.
struct PumpRange {
    host_file_t* file;
    uint64_t at;    // offset of the next unread byte
    uint64_t left;  // bytes of the range not yet read
    host_ctx_t* ctx;
};
[[nodiscard]] int pump_range_source(void* range, PumpFeed* f);

// Takes decoded bytes: 0, or a code of the sink's own, which ends the loop.
using pump_sink_fn = int (*)(void* arg, const uint8_t* p, uint64_t n);

// The sink of a member's output: arc_write_charged, answering its codes.
struct PumpOutput {
    host_file_t* out;
    progress_t* progress;
    host_ctx_t* ctx;
};
[[nodiscard]] int pump_output_sink(void* output, const uint8_t* p, uint64_t n);

// Where a loop decodes to: the window buf[0..cap). Without a sink the window
// is the result (a read: the loop stops once it is full). With one, each
// step's output is handed on and the window used again; with `whole`, only
// full windows are handed on, and what the window holds when the loop stops
// (unless the source failed: those bytes are left in it, `held`).
struct PumpOut {
    uint8_t* buf;
    uint64_t cap;
    uint64_t want;  // stop once this many bytes are made (UINT64_MAX: no bound)
    pump_sink_fn sink;
    void* arg;
    bool whole;
};

enum class PumpEnd : uint8_t {
    Full,          // the window (without a sink) or `want` is full
    Ended,         // the stream's end was decoded (now or in an earlier loop)
    Starved,       // the source is dry and the decoder makes nothing more
    Stuck,         // the decoder neither took input nor made output
    Failed,        // the decoder answered an error (`status`)
    SourceFailed,  // the source answered `code`
    SinkFailed,    // the sink answered `code`
};

struct PumpResult {
    PumpEnd end;
    PumpStatus status;  // the decoder's last answer
    int code;           // the source's or sink's code; with Failed, the sink's
                        // code when handing on the last bytes failed too
    uint64_t made;      // bytes made in this loop
    uint64_t held;      // bytes made and not handed on
};

// The loop described at the top.
[[nodiscard]] PumpResult pump_drive_run(PumpDrive* d, PumpFeed* f, const PumpOut* o);
