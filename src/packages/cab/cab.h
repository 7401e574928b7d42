// Microsoft Cabinet reader: ARCTYPE_CAB (18), a cabinet on its own, and
// ARCTYPE_CAB_SFX (19), a cabinet carried inside a Windows program.
//
// On-disk layout (all integers little-endian), from the cabinet's start:
//
//   CFHEADER  36 bytes
//     0 "MSCF" | 4 u32 reserved | 8 u32 cabinet size | 12 u32 reserved
//     16 u32 offset of the first CFFILE | 20 u32 reserved | 24 u8 minor,
//     u8 major version | 26 u16 folders | 28 u16 files | 30 u16 flags
//     (CAB_FLAG_*) | 32 u16 set id | 34 u16 index in the set
//   [CAB_FLAG_RESERVE] u16 header reserve, u8 folder reserve, u8 block
//            reserve, then the header reserve bytes
//   [CAB_FLAG_PREV_CABINET] previous cabinet name, previous disk name (NUL-terminated)
//   [CAB_FLAG_NEXT_CABINET] next cabinet name, next disk name
//   CFFOLDER  per folder: u32 offset of its first CFDATA, u16 blocks,
//             u16 compression type (CAB_METHOD_MASK: CAB_STORED, CAB_MSZIP,
//             CAB_QUANTUM with the window exponent in bits 8-12, CAB_LZX
//             with the window exponent in the high byte), folder reserve
//   CFFILE    per file: u32 size, u32 offset in the folder's uncompressed
//             data, u16 folder index (CAB_FOLDER_CONTINUED and above: a file
//             continued from or into another cabinet), u16 date, u16 time,
//             u16 attributes, name NUL
//   CFDATA    per block: u32 checksum (0: none), u16 stored bytes, u16
//             uncompressed bytes, block reserve, stored bytes
//
// Only one cabinet of a set is read: files continued from or into another
// cabinet are listed and answer ARCERR_MULTI_VOLUME.
//
// The structures follow one another with no gap: the CFFOLDER records fill
// the room between the header (with its reserve and set names) and the
// first CFFILE, and the CFFILE records end where the first data block
// begins. gcab's cabinets, and every sound one of other writers at hand,
// hold to that, each cabinet of a set too. The listing checks it: a header count the
// records do not fill (or 0 folders), a record the data blocks begin inside
// and an entry that names no folder are damage it tells (ARCERR_BAD_HEADER
// on a member or where the walk stops, ARCERR_MALFORMED_HEADER at the end
// when every record was read). A file shorter than the header's cabinet size
// was cut: a walk that read every record ends with ARCERR_UNEXPECTED_EOF.
//
// The reader's files: cab_header.cpp finds the cabinet and reads CFHEADER
// and CFFOLDER records (listing and extraction alike), cab_list.cpp walks
// the CFFILE records and checks the structure above,
// cab_parse.cpp reads CFFOLDER and CFDATA headers for extraction,
// cab_extract.cpp decodes a member's folder, cab_codecs.cpp and
// cab_mszip.cpp drive the three decoders, cab_format.cpp is the row;
// cab_probe.h declares the detection tests (cab_header.cpp).
#pragma once

#include <cstdint>

#include "core/formats.h"
#include "core/handle.h"
#include "packages/cab/cab_probe.h"
#include "host/host_ctx.h"
#include "util/window.h"

struct lzx_state_t;
struct qtm_state_t;
struct mszip_state_t;

enum : uint32_t {
    CAB_HEADER_SIZE = 36,
    CAB_RESERVE_SIZES = 4,   // [CAB_FLAG_RESERVE] the three reserve sizes
    CAB_FOLDER_SIZE = 8,     // CFFOLDER without its reserve
    CAB_FILE_SIZE = 16,      // CFFILE without its name
    CAB_DATA_SIZE = 8,       // CFDATA header without its reserve
    // The first CFFILE lies behind the header.
    CAB_MIN_FILES_OFFSET = CAB_HEADER_SIZE + 1,
    CAB_BLOCK_BUFFER = 38912,          // the largest block a folder may store
    CAB_COPY_WINDOW = 2u << 20,        // recent MSZIP or Quantum folder bytes kept for members behind
    CAB_LZX_WINDOW = 2u << 20,
    CAB_FLUSH_PIECE = 32768,
};

// CFHEADER flags.
enum : uint16_t {
    CAB_FLAG_PREV_CABINET = 0x0001,
    CAB_FLAG_NEXT_CABINET = 0x0002,
    CAB_FLAG_RESERVE = 0x0004,
};

// CFFILE folder indexes from here up: 0xFFFD continued from the previous
// cabinet, 0xFFFE into the next, 0xFFFF both.
enum : uint32_t { CAB_FOLDER_CONTINUED = 0xFFFD };

// CFFOLDER compression type.
enum : uint32_t {
    CAB_METHOD_MASK = 0x000F,
    CAB_QUANTUM_BITS_SHIFT = 8,
    CAB_QUANTUM_BITS_MASK = 0x1F,
    CAB_LZX_BITS_SHIFT = 8,
    CAB_LZX_TYPE_MIN = 0x0F00,  // window 2^15
    CAB_LZX_TYPE_MAX = 0x15FF,  // window 2^21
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

// What the header tells of a cabinet: where it starts in the file, its
// CFHEADER, the reserve sizes, and where the CFFOLDER records lie.
struct cab_layout_t {
    uint64_t start;          // offset of "MSCF" in the file
    cab_header_t header;
    cab_reserve_t reserve;   // zero without CAB_FLAG_RESERVE
    uint64_t folders_at;     // the first CFFOLDER
    uint32_t folder_count;   // records that fit before the first CFFILE, at least 1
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

// cab_walk_t's data_at when no folder names a data block behind the
// CFFILE records.
enum : uint64_t { CAB_NO_DATA_BLOCK = UINT64_MAX };
// cab_state_t's current_folder when no folder is current.
enum : uint32_t { CAB_NO_FOLDER = UINT32_MAX };

// What the listing carries from one step to the next.
struct cab_walk_t {
    uint64_t next;          // the next CFFILE record
    // Where the first data block lies, which the records end at;
    // CAB_NO_DATA_BLOCK when no folder names one behind them.
    uint64_t data_at;
    uint32_t files_left;
    uint32_t folders;       // the folders an entry may name (as the extraction reads them)
    uint8_t counts_wrong;   // the header's folder count disagrees with its records
    uint8_t cut;            // the file ends before the header's cabinet size
    uint32_t stopped_with;  // the code the walk stopped on (0: it goes on)
};

struct cab_state_t {
    cab_walk_t walk;        // the listing's
    cab_layout_t layout;    // read by the first extraction
    cab_folder_t* folders;  // null until the first extraction parses the cabinet
    uint32_t folder_count;

    mszip_state_t* mszip;
    qtm_state_t* quantum;
    lzx_state_t* lzx;

    uint8_t parse_failed;   // every later extraction answers ARCERR_TOTAL_LOSS
    uint32_t current_folder; // CAB_NO_FOLDER when none
    uint8_t error_seen;     // a failure in the current folder
    host_file_t* file;
    host_ctx_t* ctx;
    uint8_t compressed;     // the current folder is compressed
    uint32_t current_block; // next block of the current folder to decode
    uint8_t* block_buffer;  // CAB_BLOCK_BUFFER bytes
    uint64_t folder_produced;
    // Where in the current compressed folder the first block whose checksum
    // failed begins (UINT64_MAX: none yet): every byte from there on was
    // decoded from it or through the state it left.
    uint64_t damaged_from;
    uint64_t pending;          // bytes of the last block not yet handed out
    const uint8_t* pending_ptr; // LZX, MSZIP: where they start (LZX: its frame, out buffer or window)
    uint32_t pending_pos;      // MSZIP, Quantum: their index in the decoder window
    win_t decoder_window;
    win_t copy_window;         // the folder's most recent bytes (MSZIP and Quantum folders only)
};

// Per-handle state; null without memory.
cab_state_t* cab_create(host_ctx_t* ctx);
void cab_close(cab_state_t* s, host_ctx_t* ctx);
void cab_free_lists(cab_state_t* s);

// Finds the cabinet in f, of `size` bytes (size_known false: the host could
// not tell), at 0 or behind a program image or a short stub, and reads its
// header: ARCERR_OK, or ARCERR_BAD_HEADER when the size is not known, there
// is no cabinet or its header, reserve sizes or folder records cannot be read.
[[nodiscard]] int cab_read_header(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx,
                                  cab_layout_t* out);

// Reads CFFOLDER record i of the layout's folder_count into *out (its
// block list left alone): false when the file does not hold it.
[[nodiscard]] bool cab_read_folder(host_file_t* f, const cab_layout_t& lay, uint32_t i, cab_folder_t* out,
                                   host_ctx_t* ctx);

// Reads the NUL-terminated string at `at` (a CFFILE name, a cabinet-set
// name): keeps at most cap - 1 of its bytes in out, NUL-terminated (cap 0:
// none, out may be null). However long the string is, *next is the offset
// just behind its NUL, where what follows starts, or where the file ended.
// False when the file ends before the NUL.
[[nodiscard]] bool cab_read_string(host_file_t* f, uint64_t at, char* out, uint64_t cap, uint64_t* next,
                                   host_ctx_t* ctx);

// The bytes a folder decodes to, as its blocks say, kept within [floor, cap]:
// no window needs to be larger than what it will ever hold.
uint32_t cab_folder_window(const cab_folder_t* f, uint32_t floor, uint32_t cap);

// Lister of the member dispatcher: 1 member, 0 none (a header or file record
// that cannot be read leaves its code in the status record).
int cab_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int cab_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
// Parses folders and blocks for extraction; an ARCERR_ code.
[[nodiscard]] int cab_parse(cab_state_t* s, arc_handle_t* h);
