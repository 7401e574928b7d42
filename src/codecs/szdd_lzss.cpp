/*
 * Decodes an LZSS stream piece by piece into a ring window and passes the filled part to a sink.
 * Reset comes first, then feed for each piece of input, then finish for the remainder. Control
 * bits and a half-read pair stay in the record, so input may be split anywhere.
 */
#include "codecs/szdd_lzss.h"

#include <cstring>

namespace {

constexpr uint32_t kWindow = 4096;
constexpr uint32_t kStart = kWindow - 16;

// Stores one byte; a full window is handed out.
inline int put(szdd_lzss_t* d, uint8_t b, szdd_sink_fn sink, void* user) {
    d->window[d->pos++] = b;
    d->produced += 1;
    if (d->pos == kWindow) {
        // The first handout after a reset starts at 4080, leaving out the spaces before it.
        const int rc = sink(user, d->window + d->flushed, kWindow - d->flushed);
        d->pos = d->flushed = 0;
        return rc;
    }
    return 0;
}

}  // namespace

void szdd_lzss_reset(szdd_lzss_t* d, uint64_t limit) {
    std::memset(d->window, ' ', sizeof d->window);
    d->pos = d->flushed = kStart;
    d->control = 0;
    d->pair_low = -1;
    d->produced = 0;
    d->limit = limit;
}

PumpStatus szdd_lzss_feed(szdd_lzss_t* d, const uint8_t* in, uint64_t n, szdd_sink_fn sink, void* user) {
    for (uint64_t i = 0; i < n && d->produced < d->limit; ++i) {
        const uint8_t b = in[i];
        // Tested before the control bits: when the eighth item is a pair, only the marker is left
        // by its second byte.
        if (d->pair_low >= 0) {
            // Bytes 0xF0, 0xF2 give position 0xFF0 and length 5.
            uint32_t src = static_cast<uint32_t>(d->pair_low) | (uint32_t(b & 0xF0) << 4);
            uint32_t len = (b & 15) + 3;
            d->pair_low = -1;
            for (; len && d->produced < d->limit; --len) {
                // Byte by byte, since a copy may read what it has just written.
                if (put(d, d->window[src], sink, user)) return PumpStatus::OutputFailed;
                src = (src + 1) & (kWindow - 1);
            }
            continue;
        }
        if (d->control <= 1) {
            d->control = 0x100 | b;  // the marker bit counts the eight items
            continue;
        }
        const bool literal = d->control & 1;
        d->control >>= 1;
        if (literal) {
            if (put(d, b, sink, user)) return PumpStatus::OutputFailed;
        } else {
            d->pair_low = b;
        }
    }
    return PumpStatus::Ok;
}

PumpStatus szdd_lzss_finish(szdd_lzss_t* d, szdd_sink_fn sink, void* user) {
    if (d->pos == d->flushed) return PumpStatus::Ok;
    const int rc = sink(user, d->window + d->flushed, d->pos - d->flushed);
    // A repeated call then hands out nothing.
    d->flushed = d->pos;
    return rc ? PumpStatus::OutputFailed : PumpStatus::Ok;
}
