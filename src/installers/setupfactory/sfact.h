// Setup Factory installers. The overlay (little-endian):
//   16-byte marker; u8, u8, u64 (not used)
//   u64 size, "irsetup.exe"; u64 size, the Lua library
//   u32 count, then count items: a 280-byte header (name in 260 bytes, u32,
//     u64 data size, u32, u32) and its data
//   the data of the files the setup script describes, in its record order.
// "irsetup.dat", one of the items, is the setup script: an MFC object
// archive whose "CSetupFileData" records give the files' names and sizes.
// Compressed data: a 13-byte LZMA header (5 property bytes, u64 size) or a
// 9-byte LZMA2 header (dictionary byte, u64 size), then the stream.
//
// The reader's files and where its checks are made:
//   sfact_format.cpp   the row (arc_format_sfact): the overlay's marker, the
//                      sized blobs and items (each size against what the
//                      file holds), the listing (a walk that stops before
//                      the installer's count of items or the script's of
//                      records lists what it found, then ends with the
//                      damage) and extraction
//   sfact_script.cpp   "irsetup.dat" taken apart: MFC strings and the
//                      CSetupFileData records, each within the script
//   sfact_lzma.cpp     a member's LZMA or LZMA2 header and stream, its
//                      unpacked size against the header's
//   sfact_probe.h      the program pass's test: the overlay's marker
//                      (sfact_format.cpp)
#pragma once

#include <cstdint>

#include "core/handle.h"

enum : uint32_t {
    SFACT_ENGINE = 0,   // "irsetup.exe": listed, never extracted
    SFACT_LUA = 1,
    SFACT_SCRIPT = 2,   // "irsetup.dat": read, not listed
    SFACT_ITEM = 3,     // an item with a 280-byte header
    SFACT_FILE = 4,     // a file the script describes
};

struct sfact_item_t {
    uint64_t offset, size, packed;
    uint32_t type;
    uint8_t compressed;
    uint8_t no_data;
    char name[261];
    uint32_t header_values[3];
};

struct sfact_state_t {
    host_ctx_t* ctx;
    uint8_t head_bytes[2];
    uint64_t head_value;
    sfact_item_t* items;
    uint32_t count, cap;
    uint32_t cursor;
    uint8_t built;
    // How the listing ends once the items are listed: 0, or the damage that
    // stopped the walk before what the installer says it holds (the items
    // found before it are listed).
    uint32_t end_code;
    uint64_t file_size;  // UINT64_MAX when the host could not tell it
};

// A compressed member's header: its form, length and what the decoder needs.
struct sfact_header_t {
    uint8_t lzma2;
    uint32_t length;     // 13 or 9
    uint8_t props[5];    // LZMA properties, or the LZMA2 dictionary byte in props[0]
    uint64_t unpacked;
};
// 0, or ARCERR_BAD_DATA when fewer than 15 bytes or a bad property.
[[nodiscard]] int sfact_read_member_header(sfact_header_t* h, const uint8_t* p, uint64_t n);

// Decodes one whole member held in memory into out (cap bytes); *produced
// is what the decoder wrote. ARCERR_SIZE_LIMIT when it does not fit.
[[nodiscard]] int sfact_unpack_buffer(uint8_t* out, uint64_t cap, const uint8_t* in, uint64_t in_len,
                                      uint64_t* produced, host_ctx_t* ctx);
// Decodes the member at m->offset (m->packed bytes) to out through progress.
[[nodiscard]] int sfact_unpack_member(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// Appends the script's file records as items; a module code:
// ARCERR_UNEXPECTED_EOF when the walk stops before the script's count of
// records (a record that does not fit in the script, or whose data the file
// ends before), the records before it appended.
[[nodiscard]] int sfact_read_script(sfact_state_t* st, const uint8_t* script, uint64_t n, uint64_t first_offset);
// Appends a copy of item; false without memory.
[[nodiscard]] bool sfact_append(sfact_state_t* st, const sfact_item_t& item);
