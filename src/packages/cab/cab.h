// Microsoft Cabinet reader: ARCTYPE_CAB (18), a cabinet on its own, and
// ARCTYPE_CAB_SFX (19), a cabinet carried inside a Windows program.
//
// On-disk layout (all integers little-endian), from the cabinet's start:
//
//   CFHEADER  36 bytes
//     0 "MSCF" | 4 u32 reserved | 8 u32 cabinet size | 12 u32 reserved
//     16 u32 offset of the first CFFILE | 20 u32 reserved | 24 u8 minor,
//     u8 major version | 26 u16 folders | 28 u16 files | 30 u16 flags
//     (1 previous cabinet, 2 next cabinet, 4 reserve fields) | 32 u16 set id
//     | 34 u16 index in the set
//   [flag 4] u16 header reserve, u8 folder reserve, u8 block reserve, then
//            the header reserve bytes
//   [flag 1] previous cabinet name, previous disk name (NUL-terminated)
//   [flag 2] next cabinet name, next disk name
//   CFFOLDER  per folder: u32 offset of its first CFDATA, u16 blocks,
//             u16 compression type (low 4 bits: 0 stored, 1 MSZIP,
//             2 Quantum with the window exponent in bits 8-12, 3 LZX with
//             the window exponent in the high byte), folder reserve
//   CFFILE    per file: u32 size, u32 offset in the folder's uncompressed
//             data, u16 folder index (0xFFFD-0xFFFF: continued from or into
//             another cabinet), u16 date, u16 time, u16 attributes, name NUL
//   CFDATA    per block: u32 checksum (not verified), u16 stored bytes,
//             u16 uncompressed bytes, block reserve, stored bytes
//
// Only one cabinet of a set is read: files continued from or into another
// cabinet are listed and answer ARCERR_MULTI_VOLUME.
#pragma once

#include <cstdint>

#include "core/formats.h"
#include "core/handle.h"
#include "core/probes.h"
#include "host/host_ctx.h"
#include "util/window.h"

struct lzx_state_t;
struct qtm_state_t;
struct mszip_state_t;

enum : uint32_t {
    CAB_HEADER_SIZE = 36,
    CAB_FILE_SIZE = 16,
    CAB_BLOCK_BUFFER = 38912,          // the largest block a folder may store
    CAB_COPY_WINDOW = 2u << 20,        // recent MSZIP or Quantum folder bytes kept for members behind
    CAB_MSZIP_WINDOW = 32768,
    CAB_LZX_WINDOW = 2u << 20,
    CAB_FLUSH_PIECE = 32768,
};

enum : uint32_t { CAB_STORED = 0, CAB_MSZIP = 1, CAB_QUANTUM = 2, CAB_LZX = 3 };

struct cab_header_t {
    uint8_t signature[4];
    uint32_t reserved1;
    uint32_t size;
    uint32_t reserved2;
    uint32_t files_offset;
    uint32_t reserved3;
    uint16_t version;
    uint16_t folders;
    uint16_t files;
    uint16_t flags;
    uint16_t set_id;
    uint16_t index;
};

struct cab_reserve_t {
    uint16_t header;
    uint8_t folder;
    uint8_t block;
};

struct cab_block_t {
    uint32_t checksum;
    uint16_t stored;
    uint16_t size;       // uncompressed bytes
    uint64_t data_pos;   // file offset of the stored bytes
};

struct cab_folder_t {
    uint32_t first_block;  // offset from the cabinet start
    uint16_t block_count;
    uint16_t type;
    cab_block_t* blocks;   // block_count records (host memory)
};

struct cab_state_t {
    cab_header_t* header;  // null until the first extraction parses the cabinet
    cab_reserve_t* reserve;
    cab_folder_t* folders;
    uint32_t folder_count;
    int64_t start;          // offset of "MSCF" in the file
    int64_t file_size;      // as the frame told it

    mszip_state_t* mszip;
    qtm_state_t* quantum;
    lzx_state_t* lzx;

    uint32_t last_status;
    uint8_t parse_failed;   // every later extraction answers 31
    int64_t current_folder; // -1 when none
    uint8_t error_seen;     // a failure in the current folder
    host_file_t* file;
    host_file_t* output;
    host_ctx_t* host;
    uint8_t compressed;     // the current folder is compressed
    uint32_t current_block; // next block of the current folder to decode
    uint8_t* block_buffer;  // CAB_BLOCK_BUFFER bytes
    uint64_t folder_produced;
    uint64_t pending;          // bytes of the last block not yet handed out
    const uint8_t* pending_ptr; // LZX, MSZIP: where they start (LZX: its frame, out buffer or window)
    uint32_t pending_pos;      // MSZIP, Quantum: their index in the decoder window
    win_t decoder_window;
    win_t copy_window;         // the folder's most recent bytes (MSZIP and Quantum folders only)
};

// Per-handle state; null without a host or memory.
cab_state_t* cab_create(host_ctx_t* ctx);
void cab_close(cab_state_t* s, host_ctx_t* ctx);
void cab_free_lists(cab_state_t* s);

// cab_find_signature (core/probes.h): "MSCF" at offset, behind a u32 length
// there, or (allow_scan) anywhere in the 4 KiB from offset.
// Where the cabinet starts in the file: 0 when "MSCF" opens it, else behind
// the program image. Reads the 36 header bytes there into header (may be
// null). 1 found, 0 not (or a read failed).
int cab_locate(host_file_t* f, int64_t size, host_ctx_t* ctx, int64_t* start, uint8_t* header);

// The cabinet's row of the format table (types 18 and 19).

// The bytes a folder decodes to, as its blocks say, kept within [floor, cap]:
// no window needs to be larger than what it will ever hold.
uint32_t cab_folder_window(const cab_folder_t* f, uint32_t floor, uint32_t cap);

// Lister of the member dispatcher: 1 member, 0 none.
int cab_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int cab_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
// Parses folders and blocks for extraction; an ARCERR_ code.
int cab_parse(cab_state_t* s, arc_handle_t* h);
