#include "core/lz_pump.h"

#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "util/host_mem.h"

namespace {

// Pieces of packed input: large enough that small members take one read.
constexpr uint64_t kInput = 64 * 1024;

[[nodiscard]] int write_out(const lz_pump_t* p, const uint8_t* data, uint64_t n) {
    if (p->sink) return p->sink(p->sink_arg, data, n);
    return arc_write_charged(p->dest, data, n, &p->ctx->progress, 0, p->ctx);
}

}  // namespace

int lz_pump_run(const lz_pump_t* p, PumpStatus* status) {
    *status = PumpStatus::NoMemory;
    HostBuf buf(p->ctx);
    const uint64_t margin = LZ_INPUT_MARGIN;
    const uint64_t cap = p->packed < kInput ? (p->packed < margin ? margin : p->packed) : kInput;
    if (!buf.alloc(cap)) return 0;
    *status = PumpStatus::BadData;
    uint8_t* b = buf.data();
    lz_input_t in{b, b, 0};
    // The member's extent, read so that no piece passes it however the
    // decoder misbehaves: the next byte of it and what is left.
    uint64_t at = p->at, left = p->packed;
    // Keeps what the decoder did not take and tops the buffer up.
    auto refill = [&] {
        uint64_t keep = static_cast<uint64_t>(in.end - in.next);
        if (keep && in.next != b) std::memmove(b, in.next, keep);
        const uint64_t want = cap - keep;
        const uint64_t ask = left < want ? left : want;
        const uint64_t got = ask ? arc_read_on(p->in, &at, b + keep, ask, p->ctx) : 0;
        left -= got;
        in = {b, b + keep + got, static_cast<uint8_t>(got < want)};
    };
    refill();
    for (;;) {
        PumpStatus st = p->step(p->decoder, &in);
        *status = st;
        if (st == PumpStatus::NeedsInput) {
            if (!in.final) {
                refill();
                continue;
            }
            *status = st = PumpStatus::Truncated;  // a decoder that asks again after the end
        }
        uint32_t n = lz_output_ready(p->out);
        if (n) {
            if (int rc = write_out(p, lz_output_data(p->out), n)) return rc;
        }
        lz_output_drained(p->out);
        if (st != PumpStatus::NeedsOutput) break;
    }
    return 0;
}

int lz_pump_code(PumpStatus st, int cut_short) {
    // A cut stream answers what its format makes of it; ARJ and ZOO tell no
    // damaged table from damaged data.
    return arc_pump_error(st, {{PumpStatus::Truncated, cut_short},
                               {PumpStatus::BadData, ARCERR_BAD_TABLE},
                               {PumpStatus::BadTable, ARCERR_BAD_TABLE}});
}
