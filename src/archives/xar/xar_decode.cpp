// The decoding of XAR data: stored bytes are copied, zlib streams inflated and
// bzip2 streams decompressed by the pump drive, each step into the same
// 64 KiB window, whose bytes go to the sink after every step; the stored
// bytes go to their digest as they are read.
#include "archives/xar/xar.h"
#include "core/pump_drive.h"
#include "core/pump_errors.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t kOutSize = 64 * 1024;
constexpr uint32_t kInSize = 32 * 1024;

struct Work {
    PumpDrive drive;
    uint8_t out[kOutSize];
    uint8_t in[kInSize];
};

bool codec_of(int32_t encoding, PumpCodec* codec) {
    switch (encoding) {
        case XAR_ENC_STORED: *codec = PumpCodec::Stored; return true;
        case XAR_ENC_ZLIB: *codec = PumpCodec::Zlib; return true;
        case XAR_ENC_BZIP2: *codec = PumpCodec::Bzip2; return true;
        default: return false;
    }
}

// The file range as the pump's source, each piece read handed to the
// digest of the stored bytes too.
struct HashedRange {
    PumpRange range;
    xar_hasher_t* stored;  // null: no digest
};

int hashed_source(void* arg, PumpFeed* f) {
    auto* r = static_cast<HashedRange*>(arg);
    const int rc = pump_range_source(&r->range, f);
    if (rc == 0 && r->stored && f->avail) xar_hash_update(r->stored, f->next, f->avail);
    return rc;
}

[[nodiscard]] int outcome(const PumpResult& r, PumpFeed* feed, HashedRange* range) {
    switch (r.end) {
        case PumpEnd::Ended:
            // Bytes after the end of the stream are no data of it. The next
            // piece is read before they are judged: one that cannot be read
            // is a read error.
            if (feed->avail) return ARCERR_MALFORMED_HEADER;
            if (!range->range.left) return ARCERR_OK;
            return hashed_source(range, feed) ? ARCERR_READ : ARCERR_MALFORMED_HEADER;
        case PumpEnd::Failed: return arc_pump_error(r.status);
        case PumpEnd::SourceFailed: return ARCERR_READ;
        case PumpEnd::SinkFailed: return r.code;  // the sinks answer the module's codes
        case PumpEnd::Full:  // the sink takes every byte: the window never stays full
        case PumpEnd::Starved:
        case PumpEnd::Stuck: return ARCERR_BAD_DATA;  // cut short
    }
    return ARCERR_BAD_DATA;  // the switch names every end; no other is made
}

}  // namespace

int xar_decode(int32_t encoding, host_file_t* f, uint64_t at, uint64_t length, xar_sink_fn sink, void* user,
               xar_hasher_t* stored, host_ctx_t* ctx) {
    PumpCodec codec;
    if (!codec_of(encoding, &codec)) return ARCERR_UNSUPPORTED_METHOD;
    auto* w = static_cast<Work*>(host_calloc(1, sizeof(Work), ctx));
    if (!w) return ARCERR_NO_MEMORY;
    const PumpStatus r = pump_drive_create(&w->drive, codec, ZLIB_FRAMING_ZLIB, ctx);
    if (r != PumpStatus::Ok) {
        host_free(w, ctx);
        return arc_pump_error(r);
    }
    HashedRange range{{f, at, length, ctx}, stored};
    PumpFeed feed{nullptr, 0, false, w->in, kInSize, hashed_source, &range};
    const PumpOut out{w->out, kOutSize, UINT64_MAX, sink, user, false};
    const int status = outcome(pump_drive_run(&w->drive, &feed, &out), &feed, &range);
    pump_drive_free(&w->drive);
    host_free(w, ctx);
    return status;
}
