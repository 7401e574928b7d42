// The LZSS decoder of SZDD files: a 4 KiB window that starts filled with
// spaces, written from position 4080. Each control byte governs the next
// eight items, low bit first: 1 a literal byte, 0 a two-byte copy of
// (b2 & 15) + 3 bytes from window position b1 | (b2 >> 4) << 8.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"

struct szdd_lzss_t {
    uint8_t window[4096];
    uint32_t pos;       // next window position written
    uint32_t flushed;   // start of the window bytes not yet handed out
    uint32_t control;   // control bits left, with a marker bit above them
    int32_t pair_low;   // first byte of a copy whose second byte is due, or -1
    uint64_t produced;
    uint64_t limit;     // bytes the member holds
};

// Starts a member of `limit` bytes (the record holds nothing to release).
void szdd_lzss_reset(szdd_lzss_t* d, uint64_t limit);

// Output sink: takes the window bytes [p, p + n); 0, or a nonzero code of
// the caller's own, which the caller keeps.
typedef int (*szdd_sink_fn)(void* user, const uint8_t* p, uint64_t n);

// Decodes n input bytes, handing out every full window through the sink.
// Ok, or OutputFailed when the sink refused; stops early once the limit is
// reached.
[[nodiscard]] PumpStatus szdd_lzss_feed(szdd_lzss_t* d, const uint8_t* in, uint64_t n, szdd_sink_fn sink, void* user);
// Hands out what the window holds since the last full window: Ok or
// OutputFailed.
[[nodiscard]] PumpStatus szdd_lzss_finish(szdd_lzss_t* d, szdd_sink_fn sink, void* user);
inline bool szdd_lzss_done(const szdd_lzss_t* d) { return d->produced >= d->limit; }
