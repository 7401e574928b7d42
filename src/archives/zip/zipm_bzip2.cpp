// ZIP method 12: the member's data is one bzip2 stream, decoded by libbz2
// through the pump drive: the member's compressed range is the source, and
// each step's output goes out through the frame (zipm_write) at once.
#include "archives/zip/zipm_outside.h"
#include "core/pump_drive.h"
#include "core/pump_errors.h"
#include "abi.h"

namespace {

int frame_sink(void* st, const uint8_t* p, uint64_t n) { return zipm_write(static_cast<zip_state_t*>(st), p, n); }

}  // namespace

int zipm_bzip2(zip_state_t* st) {
    if (st->csize_to_read == 0) return ARCERR_BAD_HEADER;
    PumpDrive drive;
    const PumpStatus init = pump_drive_create(&drive, PumpCodec::Bzip2, 0, st->ctx);
    if (init != PumpStatus::Ok) return arc_pump_error(init);
    PumpRange range{st->in, st->in_at, st->csize_to_read, st->ctx};
    PumpFeed feed{nullptr, 0, false, st->inbuf, ZIP_BUF_SIZE, pump_range_source, &range};
    const PumpOut out{st->outbuf, ZIP_BUF_SIZE, UINT64_MAX, frame_sink, st, false};
    const PumpResult r = pump_drive_run(&drive, &feed, &out);
    pump_drive_free(&drive);
    st->in_at = range.at;
    st->csize_to_read = range.left;
    // What decoded before a failure is kept; a failed write of it answers first.
    switch (r.end) {
        case PumpEnd::Ended:
            // Only the first stream counts; more output than the directory
            // says is delivered and flagged.
            return st->usize && r.made > st->usize ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
        case PumpEnd::SourceFailed:
            st->in_short = 1;
            return ARCERR_READ;
        case PumpEnd::SinkFailed: return r.code;
        // libbz2 answers BadData, BadMagic, NoMemory (its block memory is
        // taken as the stream asks) or Misuse.
        case PumpEnd::Failed: return r.code ? r.code : arc_pump_error(r.status);
        // Cut short, or stuck.
        case PumpEnd::Full:
        case PumpEnd::Starved:
        case PumpEnd::Stuck: return ARCERR_BAD_DATA;
    }
    return ARCERR_BAD_DATA;  // a value outside the enum
}
