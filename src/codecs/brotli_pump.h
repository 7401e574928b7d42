// The one place that drives libbrotlidec: a decoder with large windows (up
// to 1 GiB) allowed, answering in PumpStatus. The window size comes from the
// input, but the decoder sizes its ring buffer by the output it has to hold,
// so a large-window stream with little output costs little. Every allocation
// goes to the host through callbacks that refuse a single request above
// alloc_cap: a stream that would need a bigger window ends with NoMemory
// instead of taking gigabytes.
#pragma once

#include <cstdint>

#include "codecs/pump_span.h"
#include "codecs/pump_status.h"
#include "host/host_ctx.h"

struct BrotliPump {
    host_ctx_t* ctx;
    uint64_t alloc_cap;  // the largest single allocation the decoder is given
    void* dec;           // the library's decoder, which only brotli_pump.cpp looks inside
};

// Makes a decoder (the record is cleared first). NoMemory without one,
// Misuse when large windows are refused; the record then holds nothing to end.
// The record stays where it is while the decoder lives: the allocation
// callbacks hold its address.
[[nodiscard]] PumpStatus brotli_pump_create(BrotliPump* p, uint64_t alloc_cap, host_ctx_t* ctx);
// One step over the span (sets used and made): End at the stream's end, Ok
// when it wants more room, Stalled when it took all the input and wants more,
// BadData or NoMemory on failure.
[[nodiscard]] PumpStatus brotli_pump_run(BrotliPump* p, PumpSpan* s);
// Releases the decoder; harmless on a record that holds none.
void brotli_pump_free(BrotliPump* p);
