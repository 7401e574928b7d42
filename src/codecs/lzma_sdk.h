// The one place that knows the LZMA SDK's current names: the rest of the
// module calls these, so an SDK release that renames an entry point is
// absorbed here. The SDK's own headers are included only by the adapter's
// sources (lzma_sdk.cpp, lzma_sdk_ppmd.cpp): no caller sees its types or
// its codes. PPMd is in lzma_sdk_ppmd.h.
#pragma once

#include <cstdint>

#include "codecs/pump_span.h"
#include "codecs/pump_status.h"
#include "host/host_ctx.h"

// x86 BCJ decoding in place; state starts at 0 and carries across calls.
// Answers the number of bytes processed (a tail of up to 4 bytes may wait).
uint64_t sdk_x86_decode(uint8_t* data, uint64_t size, uint32_t ip, uint32_t* state);

// The dictionary an LZMA decoder is given: what the stream asks for, but no
// more than the unpacked size when that is known (UINT64_MAX: unknown; no
// match reaches further back than the output so far), and at least floor
// bytes. False when that is still above cap: the caller answers its own
// memory-limit error before anything is allocated.
[[nodiscard]] bool lzma_dict_size(uint64_t asked, uint64_t known_size, uint64_t floor, uint64_t cap, uint64_t* out);

// ---- LZMA and LZMA2 ------------------------------------------------------------
//
// One pump for both: an LZMA2 decoder holds an LZMA decoder, whose window
// (the dictionary) the reader either provides (lzma_pump_set_window, sized
// by lzma_dict_size) or lets the SDK allocate at the size the stream asks
// (lzma_pump_allocate). Decoding goes into the window (the reader copies out
// what a call added) or, through the window, into the reader's buffer.

struct LzmaPump {
    // The adapter's own: the SDK's LZMA2 decoder record, whose LZMA decoder
    // serves both kinds, and its allocator over the host; only lzma_sdk.cpp
    // looks inside (and checks that they fit).
    alignas(8) unsigned char sdk[168];
    bool two;       // LZMA2
    bool probs;     // probabilities allocated
    bool window;    // a window the SDK allocated (freed with the probabilities)
};

// How a stream stands after a call.
enum class LzmaEnd : uint8_t {
    Going,        // more output may follow
    NotFinished,  // the room given was filled; the stream goes on
    Mark,         // the end marker was read
    MaybeNoMark,  // the output asked for is complete and may end here
    NeedsInput,   // the input ran out inside the stream
};

struct LzmaProps {
    uint32_t dict;  // the dictionary the stream asks for
    uint8_t lc, lp, pb;
};

// The bytes of LZMA's properties: the lc/lp/pb byte and the u32 LE
// dictionary size. (Not LZMA_...: that prefix is the SDK's own.)
inline constexpr uint32_t kLzmaPropsBytes = 5;

// The kLzmaPropsBytes property bytes of LZMA; false when they are no valid
// properties.
[[nodiscard]] bool lzma_props_parse(const uint8_t* props, uint64_t n, LzmaProps* out);
// The largest LZMA2 property byte: a dictionary of 4 GiB less one byte.
inline constexpr uint8_t kLzma2MaxDictByte = 40;
// The dictionary the LZMA2 property byte asks for (kLzma2MaxDictByte and
// above: the largest).
uint64_t lzma2_dict_size(uint8_t prop);
// The SDK's probability array for an LZMA decoder with these properties.
uint64_t lzma_probs_bytes(const LzmaProps& p);

// Clears the record; nothing is allocated yet.
void lzma_pump_create(LzmaPump* p, host_ctx_t* ctx);
// The host context the SDK allocates and frees through from now on, for a
// caller that is handed its context with every call.
void lzma_pump_set_ctx(LzmaPump* p, host_ctx_t* ctx);
// Allocates the probabilities for an LZMA (5 property bytes) or LZMA2 (one
// property byte) stream. Unsupported for bad properties, NoMemory.
[[nodiscard]] PumpStatus lzma_pump_props(LzmaPump* p, const uint8_t* props, uint64_t n);
[[nodiscard]] PumpStatus lzma2_pump_props(LzmaPump* p, uint8_t prop);
// The probabilities and a window of the size the stream asks for, both by the
// SDK through the host allocator.
[[nodiscard]] PumpStatus lzma_pump_allocate(LzmaPump* p, bool two, const uint8_t* props, uint64_t n);
// Hands the decoder a window of the reader's: size bytes at buf (sized by
// lzma_dict_size), matches allowed to reach at most reach bytes back (the
// window's size, or the stream's own dictionary where it asks for less).
void lzma_pump_set_window(LzmaPump* p, uint8_t* buf, uint64_t size, uint64_t reach);
// The window and the position the next byte goes to.
uint8_t* lzma_pump_window(const LzmaPump* p);
uint64_t lzma_pump_window_size(const LzmaPump* p);
uint64_t lzma_pump_pos(const LzmaPump* p);
// Grows the window (the bytes so far kept by the caller's move) or, with
// size unchanged, just points it elsewhere.
void lzma_pump_move_window(LzmaPump* p, uint8_t* buf, uint64_t size);
// Starts writing at the window's start again (the caller has taken its bytes).
void lzma_pump_rewind(LzmaPump* p);
// Starts a stream: the state, not the probabilities' allocation.
void lzma_pump_start(LzmaPump* p);
// Decodes from in (*in_len bytes; answers what was taken) into the window up
// to position limit.
[[nodiscard]] PumpStatus lzma_pump_to_window(LzmaPump* p, uint64_t limit, const uint8_t* in, uint64_t* in_len,
                                             LzmaEnd* end);
// One step over the span into its room (sets used and made). finish: the
// room is the last of the stream, which must end there.
[[nodiscard]] PumpStatus lzma_pump_to_buf(LzmaPump* p, PumpSpan* s, bool finish, LzmaEnd* end);
// As lzma_pump_to_buf for LZMA (not LZMA2), without the copy out of the
// window: decodes into the window from its position (from its start when it
// is full), up to room bytes but not past the window's end, and leaves the
// bytes there: *at points at them, valid until the window wraps round to
// them. finish counts only when the room lies whole ahead of the position,
// as for lzma_pump_to_buf.
[[nodiscard]] PumpStatus lzma_pump_in_window(LzmaPump* p, PumpSpan* s, bool finish, LzmaEnd* end,
                                             const uint8_t** at);
// Frees the probabilities (and a window the SDK allocated); the record can
// take new properties after.
void lzma_pump_free(LzmaPump* p);
