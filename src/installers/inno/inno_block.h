// Header blocks of the Inno Setup setup data.
//
// A block starts with a header of one of three forms (the version table's
// block_header column says which):
//   13 bytes: u32 checksum, u64 stored size, u8 compressed flag (6.7 on)
//    9 bytes: u32 checksum, u32 stored size, u8 compressed flag (4.0.8 on)
//   12 bytes: u32 checksum, u32 compressed size, u32 uncompressed size
//             (compressed size all ones: the block is stored)
// then sub-blocks of a u32 checksum and up to 4096 bytes. The stored size of
// the newer forms counts every byte after the header, checksums included.
// Every checksum is the CRC-32 of the bytes it guards (the header's: of the
// header behind it); a mismatch fails the block with ARCERR_HEADER_CRC. The
// fuzz build (core/fuzz_mode.h) reads on past a mismatch and marks the block
// damaged instead: its owner answers ARCERR_HEADER_CRC when it is done with it.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "installers/inno/inno_adapters.h"

enum : uint32_t { INNO_SUB_BLOCK = 4096 };

struct inno_block_t {
    uint32_t method;
    inno_adapter_t* adapter;
    host_file_t* file;
    host_ctx_t* ctx;
    uint64_t at;           // file offset of the next stored byte
    uint64_t block_size;   // as the header states it (informative)
    uint64_t position;     // uncompressed bytes delivered so far
    uint64_t stored_left;  // stored bytes not yet read from the file
    uint32_t sub_pos;
    uint32_t sub_fill;
    uint64_t kept;         // string bytes moved into records (capped)
    uint8_t raw;
    uint8_t bad_checksum;  // the sub-block reader stopped at a checksum mismatch
    uint8_t damaged;       // the fuzz build read on past a checksum mismatch
    uint8_t sub[INNO_SUB_BLOCK];
};

// raw = 0: reads the block header at file offset at. raw = 1: no header;
// the data at `at` is read plainly, bounded by stored_left, which the caller
// sets after the open. The block's `at` tells where its stored bytes go on
// (after inno_block_drain: where the block ends).
[[nodiscard]] int inno_block_open(inno_block_t** out, uint32_t version, host_file_t* f, uint64_t at, uint32_t method,
                                  int raw, host_ctx_t* ctx);
[[nodiscard]] int inno_block_read(inno_block_t* b, void* buf, uint64_t n);
// A little-endian u32 of the decoded data (a string's or a list's length);
// *out is 0 when the read fails.
[[nodiscard]] int inno_block_read_u32(inno_block_t* b, uint32_t* out);
[[nodiscard]] int inno_block_skip(inno_block_t* b, uint64_t n);
[[nodiscard]] int inno_block_next_sub(inno_block_t* b);
// Reads the sub-blocks the decoder has not asked for, so that the file stands
// at the end of the block: a decoder that has all the bytes it was asked for
// leaves the end of its data (a zlib trailer, an LZMA end mark) unread when
// that end falls in the next piece of input it would have taken.
[[nodiscard]] int inno_block_drain(inno_block_t* b);
void inno_block_close(inno_block_t* b, host_ctx_t* ctx);
