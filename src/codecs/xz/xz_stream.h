// The XZ stream decoder: stream header, blocks, index, footer, stream padding
// and concatenated streams, over a record the caller drives. Each block's
// filter chain ends in LZMA2 and may put up to three delta or branch filters
// before it. The structure is checked strictly; CRC-32 mismatches in headers,
// index and footer only set a flag. Each block's check (CRC-32, CRC-64 or
// SHA-256 of its bytes) is verified: a block that differs answers BadData
// after its bytes were delivered.
//
// Use: xz_decoder_create, set total_in to the exact size of the whole .xz
// data, then call xz_decode with input and output room (avail_out not 0),
// last = 1 once the input given is all there is. The decoder writes at
// next_out, which it leaves unchanged, and lowers avail_out: the caller takes
// the output by the fall of avail_out after every call, whatever the status,
// and resets next_out and avail_out before the next call. Ok without output
// means more input is needed (only with last = 0); End, the last stream's
// end. Failures: BadMagic (a stream not on its four-byte grid), BadHeader,
// BadData (damaged data, a block check that differs), Truncated, Unsupported
// (a filter), NoMemory, MemoryLimit (a block needing more history than the
// 256 MiB cap), Misuse (a call without room or after the end). It never takes
// input beyond total_in. An error that follows output produced in the same
// call is answered on the next call; after an error every call answers
// BadData.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"

struct xz_decoder_t;

struct xz_stream_t {
    const uint8_t* next_in;
    uint64_t avail_in;
    uint8_t* next_out;
    uint64_t avail_out;
    uint64_t total_in;        // the exact size of the whole .xz data
    uint32_t check_mismatch;  // 1 once a header, index or footer CRC-32 did not match
    xz_decoder_t* dec;
};

// A new stream record with its decoder; null without memory.
xz_stream_t* xz_decoder_create(host_ctx_t* ctx);
[[nodiscard]] PumpStatus xz_decode(xz_stream_t* s, int last, host_ctx_t* ctx);
void xz_decoder_free(xz_stream_t* s, host_ctx_t* ctx);

// xz's six magic bytes with the stream flags' first byte, always 0, and the
// one test of them: 1 or 0. The decoder's stream header and the XZ file's
// detection test (archives/xz/xz_probe.h) both ask it.
inline constexpr uint32_t XZ_SIGNATURE_LEN = 7;
extern const uint8_t xz_signature[XZ_SIGNATURE_LEN];
int xz_signature_at(const uint8_t* p, uint64_t rem);
