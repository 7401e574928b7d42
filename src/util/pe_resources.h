// The resources of a Windows program image as a flat list of leaves.
//
// The ".rsrc" section holds a tree of directories. A directory is a 16-byte
// header (characteristics, time stamp, major and minor version, then the u16
// counts of named entries at 12 and of id entries at 14) followed by its
// 8-byte entries: a name field (an id, or with its top bit set the section
// offset of a u16-counted UTF-16LE name) and an offset field (with its top bit
// set the section offset of a subdirectory, else of a 16-byte data entry:
// OffsetToData as a virtual address, Size, code page, reserved). The usual
// tree has three levels, type / name / language; leaves deeper or shallower
// than that are taken as they come.
//
// The reader walks the tree once at open (to depth 7; a directory of more than
// 5,000 entries is skipped; 65,000 leaves at most) and keeps the leaves sorted
// by file offset, leaves at the same offset in the order the walk met them.
// Hostile trees are cut, never followed for ever: a directory offset is walked
// once, and the walk examines at most PE_RES_MAX_VISITS directory entries.
// A piece of the tree the walk cannot follow (a directory that claims more
// entries than the section holds, or a directory, data entry or name beyond
// the end of the file) is passed over with what hangs below it; the walk goes
// on with the rest and keeps the first such piece's code in `damage`.
//
// Codes: 0 ok (damage may be set: 13 for a count, 19 for a piece beyond the
// file), 22 a missing argument, 1 no memory, 27 no ".rsrc" section (or an
// empty one), 19 the section runs past the end of the file, 25 no such
// entry.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "util/pe_image.h"

enum : uint32_t {
    PE_RES_MAX_DEPTH = 7,
    PE_RES_MAX_DIR_ENTRIES = 5000,
    PE_RES_MAX_LEAVES = 65000,
    PE_RES_MAX_NAME_UNITS = 128,
    // Every real tree has fewer directory entries than leaves times its depth;
    // this bound only stops trees whose directories point into each other at
    // shifted offsets, each a "new" directory of thousands of entries.
    PE_RES_MAX_VISITS = PE_RES_MAX_LEAVES * 16,
};

struct pe_res_entry_t {
    uint32_t type;         // id of the top-level entry; 0 when that entry is named
    uint8_t named;         // the resource has a string name
    uint32_t id_or_len;    // its id, or the length of its name in UTF-16 units
    uint8_t* name;         // 2 * id_or_len bytes of UTF-16LE and a zero unit, or null
    uint64_t size;         // the data entry's Size
    uint64_t file_offset;  // OffsetToData - section address + raw offset, in 32 bits
};

struct pe_res_loc_t {
    uint64_t offset;
    uint64_t size;
};

struct pe_res_cache_t {
    uint8_t* buf;
    uint64_t valid;
    uint64_t start;
    uint64_t capacity;
};

struct pe_res_t {
    pe_section_t section;     // the ".rsrc" section header
    pe_res_entry_t** entries; // sorted by file offset
    uint32_t count;
    uint32_t capacity;
    uint32_t cursor;          // index of the entry pe_res_next gives
    uint64_t file_size;
    uint8_t full;             // the walk stopped at the leaf limit
    int damage;               // the first piece of the tree passed over: its code, or 0
    uint32_t visits;          // directory entries examined by the walk
    pe_res_cache_t caches[3];
    uint32_t cache_count;     // 3 for sections above 16 KiB, else 1
    // Directory offsets already walked (open addressing; 0xFFFFFFFF is free).
    uint32_t* seen;
    uint32_t seen_count;
    uint32_t seen_capacity;
};

[[nodiscard]] int pe_res_open(pe_res_t** out, host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
void pe_res_close(pe_res_t* r, host_ctx_t* ctx);

// The first numeric-id entry (in file-offset order) of the type and id.
[[nodiscard]] int pe_res_find(const pe_res_t* r, uint32_t id, uint32_t type, pe_res_loc_t* out);
// Iteration in file-offset order: 1 and the entry (out may be null), or 0 and
// a null entry at the end.
int pe_res_first(pe_res_t* r, const pe_res_entry_t** out);
int pe_res_next(pe_res_t* r, const pe_res_entry_t** out);
const pe_res_entry_t* pe_res_last(const pe_res_t* r);
void pe_res_entry_free(pe_res_entry_t* e, host_ctx_t* ctx);

// Reads n bytes at a file offset through one of the caches (the only one when
// the section is small): the number of bytes copied, short at the end of the
// file or on a failed read.
uint64_t pe_res_read(pe_res_t* r, void* dst, uint64_t n, uint32_t cache, uint64_t offset, host_file_t* f,
                     host_ctx_t* ctx);
// 1, 0 or -1 as a's file offset is above, equal to or below b's.
int pe_res_compare(const pe_res_entry_t* a, const pe_res_entry_t* b);
