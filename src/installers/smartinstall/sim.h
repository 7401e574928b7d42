// Smart Install Maker installers: behind the program image a 27-byte header
// ("Smart", version text "5.02" to "5.04" at byte 23), an area of file
// entries, an area of data blocks, and a 36-byte footer ending the file.
//
// Footer (little-endian): u64 header offset, u64 file-entry area size, u64
// area start, u64 area end (= start of the data blocks), u8 cabinet flag,
// u8, u16 signature 0xF178.
// File entry: printable name, NUL, 1 to 10 decimal digits, NUL, the bytes.
// Data block: u32, u64 size, u64, u32, then size bytes.
// With the cabinet flag, the areas hold one cabinet without its "MSCF".
#pragma once

#include <cstdint>

#include "core/handle.h"

struct sim_state_t {
    host_ctx_t* ctx;
    uint64_t header_offset, area_size, area_start, area_end;
    uint8_t footer_bytes[2];
    uint16_t signature;
    uint64_t footer_offset;
    uint8_t cabinet;
    uint8_t has_files, has_blocks;
    uint64_t cursor;
    uint32_t phase;  // 1 file entries, 2 data blocks
};

// The per-handle state: made zero-filled at open, freed at close.
int sim_create(arc_handle_t* h);
void sim_free(arc_handle_t* h);
int sim_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int sim_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
