// Compiled HTML Help (ITSF) files.
//
// Layout (little-endian):
//   0      ITSF header: "ITSF", version (2 or 3), header length (88 or 96),
//          offset and length of header section 0 at 56, of the directory at
//          72, and (version 3) the content offset at 88; version 2 content
//          starts right after the directory
//   sect0  u32 0x1FE, u32, u64 file size (the whole file's), two u32
//   dir    ITSP header (84 bytes): chunk size at 16, index depth at 24, root
//          index chunk at 28, first and last listing chunk at 32 and 36,
//          chunk count at 44; then the chunks: "PMGL" listing chunks (free
//          space at 4, entries from 20) and "PMGI" index chunks (entries from
//          8). Listing entry: ENCINT name length, name (UTF-8), ENCINT
//          section, offset and length. ENCINT: 7-bit groups, high first.
//   Section 0 holds bytes as they are; section 1 ("MSCompressed") is one
//   LZX stream stored as the section-0 entry ".../MSCompressed/Content",
//   cut into frames whose compressed starts the reset table lists, the
//   decoder starting over every reset interval.
//
// The folder's files: chm_format.cpp, the row; chm_open.cpp, the headers,
// the directory and the detection tests (declared in chm_probe.h).
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "codecs/lzx.h"
#include "util/byte_view.h"
#include "util/window.h"

enum : uint32_t { CHM_NAME_MAX = 1023, CHM_INPUT_BUFFER = 38912, CHM_MAX_SECTIONS = 32 };

// The largest offset or length a help file's header or entry may give: what
// a file position reaches (chm_read_entry refuses more).
constexpr uint64_t CHM_MAX_OFFSET = INT64_MAX;

struct chm_entry_t {
    uint64_t name_at;   // in the state's name pool
    uint32_t name_len;  // bytes kept (at most 1,023)
    uint64_t section, offset, length;  // each at most CHM_MAX_OFFSET
};

struct chm_lzx_section_t {
    uint32_t reset_interval, window_size, cache_size;
    uint32_t frame_count;      // reset table entries
    uint64_t uncompressed, compressed, frame_size;
    uint64_t* resets;          // compressed start of each frame
    uint64_t content_offset;   // of the Content entry within section 0
    lzx_state_t* lzx;
    win_t window;
    uint8_t* input;            // CHM_INPUT_BUFFER bytes: a frame's input
    // The frame the decoder goes on with: the one after the last frame
    // decoded (0 before any), or a reset point it was sent back to.
    uint64_t next_frame;
    uint32_t frames_per_reset;
    uint32_t failed;
};

struct chm_section_t {
    uint32_t kind;  // 0 uncompressed, 1 LZX, 2 unknown
    chm_lzx_section_t* lzx;
};

struct chm_state_t {
    uint32_t version, header_len;
    // Each at most CHM_MAX_OFFSET, and so are the header's sums of them.
    uint64_t sect0_offset, sect0_length, dir_offset, dir_length, content_offset;
    uint32_t chunk_size, index_depth, root_chunk, first_chunk, last_chunk, chunk_count;
    uint64_t stated_size;  // the file's size as section 0 gives it
    // The file ends before what it says it holds (its stated size, or a
    // section-0 entry's bytes, the compressed section's among them): a file
    // cut short, as 7-Zip says "Unexpected end of archive". The listing ends
    // with ARCERR_UNEXPECTED_EOF, and a frame the cut took answers so.
    bool cut;
    uint32_t start_chunk;
    chm_section_t* sections;
    uint16_t section_count;
    uint8_t* chunk;
    chm_entry_t* entries;  // sorted by (section, offset), stable
    uint64_t entry_count, entry_cap;
    char* names;
    uint64_t names_len, names_cap;
    uint64_t cursor;
    host_ctx_t* ctx;
};

chm_state_t* chm_create(host_ctx_t* ctx);
void chm_free_state(chm_state_t* s);
void chm_close(chm_state_t* s);
// Reads the headers, the section names and the directory of the file of
// `size` bytes (size_known false: the host could not tell it): a module code.
[[nodiscard]] int chm_open(chm_state_t* s, host_file_t* f, uint64_t size, bool size_known);
// One listing entry from a chunk's entries (name and its 1,023 bytes kept,
// section, offset, length): ARCERR_OK, or ARCERR_BAD_FORMAT for an entry that
// does not end in the chunk or a number above CHM_MAX_OFFSET.
[[nodiscard]] int chm_read_entry(chm_entry_t* e, char* name, ByteCursor& list);
[[nodiscard]] int chm_extract(chm_state_t* s, const chm_entry_t* e, host_file_t* f, host_file_t* out,
                              progress_t* progress);
// What the LZX decoder answers, as the help file reports it.
[[nodiscard]] int chm_lzx_error(PumpStatus st);
