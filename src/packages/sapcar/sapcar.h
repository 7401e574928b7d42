// SAP CAR archives, versions 2.00 and 2.01 (all numbers little-endian).
//
//   magic (8)      "CAR 2.00" or "CAR 2.01"
//   entry header   34 bytes: type (2: "RG" file, "DR" directory, "LK"/"SC"
//                  links, "SV" special file taken as a file), size (the u64
//                  at 6 plus the u32 at 14 times 2^32), user-information
//                  length (u16 at 30), name length (u16 at 32; in 2.01 it
//                  counts a NUL); then the name, the user information and
//                  the entry's data blocks
//   data block     type (2: "DA" compressed, "ED" last compressed, "UD"
//                  stored), length (u32), data; "ED" is followed by the
//                  CRC-32 (u32) of every byte the entry decodes to
//
// The first compressed block of a stream starts with an 8-byte compression
// header whose byte 4 names the algorithm in its low four bits; only 2, SAP's
// LZH, is supported: a deflate stream whose first byte carries a few bits
// that are primed into the inflater (2.00 has one stream for the whole
// member, 2.01 one per block).
//
// The folder's files: sapcar_format.cpp, the row, the entries and the
// signature test (declared in sapcar_probe.h); sapcar_decompress.cpp,
// extraction: the blocks and their deflate streams.
#pragma once

#include <cstdint>

#include "core/handle.h"

struct sapcar_state_t {
    host_ctx_t* ctx;
    host_file_t* file;
    uint64_t pos;  // the next entry
    uint64_t at;   // where the next read starts; the host's position is not used
    uint64_t file_size;
    uint32_t version;  // 200 or 201
};

struct sapcar_entry_t {
    char type[2];
    uint64_t size;
    uint64_t blocks_total;
    uint32_t name_len;
    char name[1024];
    uint32_t user_info_len;
    bool is_dir, is_link, is_file, has_blocks;
    uint64_t data_offset;
};

struct sapcar_block_t {
    char type[2];
    uint32_t length;
    uint32_t stored;  // a "UD" block's length, the bytes it holds as they are
    bool found;       // a block's header stood at the offset
    bool last;        // an "ED" block: the last compressed one, its CRC-32 behind its data
};

struct sapcar_decode_t {
    host_ctx_t* ctx;
    host_file_t* file;
    host_file_t* out;
    uint64_t data_offset;
    uint32_t version;
};

// Opens the archive in file, of `size` bytes (as the frame told it; 0 when it
// could not): ARCERR_OK, ARCERR_READ, ARCERR_UNSUPPORTED_VERSION for a magic
// the reader does not take, ARCERR_NO_MEMORY.
[[nodiscard]] int sapcar_open(sapcar_state_t** out, host_file_t* file, uint64_t size, host_ctx_t* ctx);
void sapcar_close(sapcar_state_t* state);
// Reads the next entry: ARCERR_OK with *got set, or with *got clear when no
// entry is left; else the code the listing stops on (ARCERR_BAD_HANDLE
// without a state: the listing's open failed).
[[nodiscard]] int sapcar_next_entry(sapcar_state_t* state, sapcar_entry_t* entry, bool* got);
// Reads the block header at the state's read offset and moves past it:
// ARCERR_OK, ARCERR_READ, or ARCERR_BAD_HEADER for a block of length 0. A
// type that is no block's answers ARCERR_OK with block->found clear and
// leaves the offset where it was.
[[nodiscard]] int sapcar_read_block_header(sapcar_state_t* state, sapcar_block_t* block);
// Reads up to n bytes at the read offset and moves it past them: the count read.
uint64_t sapcar_read(sapcar_state_t* state, void* buf, uint64_t n);
// Moves the read offset n bytes on; false when it would pass INT64_MAX.
[[nodiscard]] bool sapcar_skip(sapcar_state_t* state, uint64_t n);
// Decodes a member's data blocks into d->out: ARCERR_OK, or the code that
// stopped it (ARCERR_BAD_DATA for damaged data, and after the bytes for a
// CRC-32 that differs).
[[nodiscard]] int sapcar_decompress(const sapcar_decode_t* d);
int sapcar_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
