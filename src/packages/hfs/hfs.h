// HFS, HFS+ and HFSX volumes (big-endian throughout).
//
// Classic HFS: the master directory block, 512 bytes at 1,024: 0 "BD",
//   14 volume bitmap start u16 (3), 18 allocation blocks u16, 20 allocation
//   block size u32 (any multiple of 512), 24 clump size, 28 first allocation
//   block u16 (in 512-byte sectors), 124 embedded signature u16 ("H+"/"HX"
//   in a wrapper), 126 embedded start u16 and block count u16, 130 extents
//   file size u32 and three extents (u16 start, u16 count) at 134, 146
//   catalog file size u32 and three extents at 150.
//   The volume bitmap, from sector 3: a bit per allocation block, set when in
//   use, the first block's the highest bit of the first byte.
// HFS+ / HFSX: the volume header, 512 bytes at 1,024: 0 "H+" (version 4) or
//   "HX" (version 5), 40 block size u32, 44 total blocks u32, fork records of
//   80 bytes at 192 extents, 272 catalog, 352 attributes, 432 startup file
//   (logical size u64, clump u32, total blocks u32, eight (start, count)).
// A copy of the header lies 1,024 bytes before the volume's end; the volume
// is read from it when the trees cannot be loaded from the primary one.
//
// Every read goes through the host context's file interface, so the volume
// can be a decoded partition of a disk image as well as a file.
//
// The reader's files: hfs_format.cpp is the row (the lister and extractor the
// type table names; the disk-image reader calls them on its partitions too);
// hfs_volume.cpp reads the two headers (signature, version, block size
// checked; the detector's header test is there too) and a classic volume's
// bitmap, opens the three B-trees from the primary's fork records and, when
// one fails, from the alternate's (the listing then carries
// ARCERR_MALFORMED_HEADER), and hands out the members; hfs_tree.h lays out the
// B-trees, the codes its functions answer and the fork and tree operations;
// hfs_tree_load.cpp loads a tree whole (node size and depth, record offsets,
// every key and record within its node and record, each node read once; a
// classic catalog in the order its volume keeps it, and the catalog's leaves
// counted against its header); hfs_catalog.cpp answers the loaded trees'
// questions (key order with the case folding of hfs_casefold.inc, the catalog
// walk by threads, every item held to its thread and a classic catalog to its
// order of parent IDs and its folders' counts of items, a record by ID, paths,
// overflow extents that must add up to the fork's blocks, attributes);
// hfs_fork.cpp reads a fork through its extents (within the fork and the
// volume, and, on a classic volume, in blocks its bitmap has in use);
// hfs_extract.cpp writes a data fork, or decodes a compressed file (decmpfs
// types 1, 3 and 4; zlib's Adler-32 checked); hfs_probe.h declares the
// detection tests, defined in hfs_volume.cpp.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "packages/hfs/hfs_tree.h"

// What the reader keeps of one header, in the HFS+ layout for every kind.
struct hfs_header_t {
    uint16_t signature;
    uint16_t version;
    uint32_t block_size;       // allocation block size
    uint32_t total_blocks;
    uint16_t bitmap_start;     // HFS
    uint16_t first_block;      // HFS: first allocation block, in 512-byte sectors
    uint16_t embed_signature;  // HFS wrapper
    uint16_t embed_start;
    uint16_t embed_count;
    hfs_fork_data_t extents;
    hfs_fork_data_t catalog;
    hfs_fork_data_t attributes;
    hfs_fork_data_t startup;
};

// A classic volume counts its blocks in 16 bits: its bitmap holds at most
// 65,535 bits.
inline constexpr uint32_t HFS_BITMAP_MAX = 8192;

struct hfs_volume_t {
    uint32_t kind;  // HFS_KIND_*
    hfs_header_t primary;
    hfs_header_t alternate;
    const hfs_header_t* used;  // the header the trees came from
    hfs_space_t space;  // its block size, where block 0 lies, the file's size, the bitmap
    // Classic HFS: the volume bitmap (65,535 blocks at most, a bit each).
    uint8_t bitmap[HFS_BITMAP_MAX];
    hfs_tree_t* catalog;
    hfs_tree_t* extents;
    hfs_tree_t* attributes;
    uint8_t startup_listed;
    uint8_t embedded_listed;
    // The trees came from the copy of the header at the volume's end, the
    // primary's being damaged: the listing carries ARCERR_MALFORMED_HEADER.
    uint8_t from_alternate;
};

// Member data offsets of the two nameless members.
enum : uint64_t { HFS_MEMBER_STARTUP = 7, HFS_MEMBER_EMBEDDED = 13 };

// Opens the volume that fills f, of `size` bytes (size_known false: the host
// could not tell it, and no volume is read): ARCERR_OK with the volume in
// *out (from_alternate set when it was found through the alternate header),
// or a failure with *out null.
[[nodiscard]] int hfs_open(hfs_volume_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
void hfs_close(hfs_volume_t* v, host_ctx_t* ctx);
// The next member: ARCERR_OK with *listed set, ARCERR_OK with *listed clear
// at the walk's end, or a failure.
[[nodiscard]] int hfs_next_entry(hfs_volume_t* v, arc_member_t* m, bool* listed, host_ctx_t* ctx);
// Writes a listed member's bytes to out: a module error code.
[[nodiscard]] int hfs_extract_member(hfs_volume_t* v, const arc_member_t* m, host_file_t* f, host_file_t* out,
                                     progress_t* progress, host_ctx_t* ctx);

// The "com.apple.decmpfs" attribute of a compressed file: its 16-byte header
// and the bytes behind it (the data of types 1 and 3).
struct hfs_decmpfs_t {
    uint32_t type;
    uint64_t size;        // uncompressed
    const uint8_t* data;  // into the attribute
    uint32_t data_len;
};
// False when the attribute is shorter than its header.
[[nodiscard]] bool hfs_parse_decmpfs(const uint8_t* attr, uint32_t len, hfs_decmpfs_t* out);
// Type 3 data kept as it is: 0xFF, then exactly the file's bytes.
bool hfs_decmpfs_stored(const hfs_decmpfs_t& d);

// The row's lister and extractor (also used on the volume of a disk image).
int hfs_next_entry_row(arc_handle_t* h, arc_member_t* m, int first);
int hfs_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
