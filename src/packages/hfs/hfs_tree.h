// The B-trees of an HFS, HFS+ or HFSX volume, loaded whole into ordered trees
// (util/btree) that mirror the on-disk nodes, and the forks they are read from.
//
// Node (node size bytes, big-endian):
//   0 forward link u32, 4 backward link u32, 8 kind i8 (-1 leaf, 0 index,
//   1 header, 2 map), 9 height u8, 10 record count u16; record offsets as u16
//   from the node's end backwards (record i at node size - 2 - 2i, the offset
//   after it is the free space).
// Header record (node 0 at 14): 0 depth u16, 2 root u32, 6 leaf records u32,
//   18 node size u16, 20 maximum key length u16, 22 total nodes u32, 37 key
//   compare type u8 (0xBC binary), 38 attributes u32 (bit 2: variable-length
//   index keys).
//
// Catalog keys: HFS+ key length u16, parent ID u32, name length u16, name
// UTF-16BE (data at key length + 2); HFS key length u8, reserved, parent ID
// u32, name length u8, name bytes (data at the next even offset). Extents
// keys: HFS+ key length u16 (10), fork type u8, pad, file ID u32, start block
// u32, eight extents of (u32, u32); HFS key length u8 (7), fork type, file ID
// u32, start block u16, three extents of (u16, u16). Attribute keys (HFS+):
// key length u16, pad, file ID u32, start block u32, name length u16, name
// UTF-16BE; records of type 0x10 (inline data), 0x20 (fork), 0x30 (extents).
#pragma once

#include <cstdint>

#include "abi.h"
#include "host/host_ctx.h"
#include "util/btree.h"
#include "util/byte_view.h"

// Every function of the reader that can fail answers the module's codes:
// ARCERR_BAD_FORMAT when a structure is damaged or a record it names is not
// there, ARCERR_UNEXPECTED_EOF for a read past a fork or the volume,
// ARCERR_READ when the file ends before a header or a read in a fork fails,
// ARCERR_BAD_HANDLE for a call without the records it needs, and
// ARCERR_NO_MEMORY.

enum : uint32_t { HFS_KIND_HFS = 0, HFS_KIND_PLUS = 1, HFS_KIND_X = 2 };

struct hfs_extent_t {
    uint32_t start;
    uint32_t count;
};

// A fork record as the HFS+ volume header and catalog carry it.
struct hfs_fork_data_t {
    uint64_t logical_size;
    uint32_t clump_size;
    uint32_t total_blocks;
    hfs_extent_t extents[8];
};

// An HFS+ fork record (80 bytes: sizes, then eight extents) from c. Inline:
// a caller whose cursor has a size the compiler knows reads it without a
// check per field, and a volume's catalog holds two per file.
inline void hfs_parse_fork(ByteCursor& c, hfs_fork_data_t* fd) {
    fd->logical_size = c.u64be();
    fd->clump_size = c.u32be();
    fd->total_blocks = c.u32be();
    for (hfs_extent_t& e : fd->extents) {
        e.start = c.u32be();
        e.count = c.u32be();
    }
}

// A classic HFS fork: logical size, physical size and three 16-bit extents
// (start, count) at ext, in the HFS+ layout. The fork's blocks are counted
// from its physical size: extents beyond the three lie in the extents
// overflow file, and the lookup needs to know how many blocks to find there.
inline void hfs_parse_classic_fork(ByteCursor& ext, uint64_t logical, uint64_t physical, uint32_t block_size,
                                   hfs_fork_data_t* fd) {
    fd->logical_size = logical;
    uint64_t inline_blocks = 0;
    for (int i = 0; i < 3; ++i) {
        fd->extents[i].start = ext.u16be();
        fd->extents[i].count = ext.u16be();
        inline_blocks += fd->extents[i].count;
    }
    uint64_t blocks = block_size ? (physical + block_size - 1) / block_size : 0;
    if (blocks < inline_blocks) blocks = inline_blocks;
    fd->total_blocks = blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
}

// Where a volume's allocation blocks lie in its file, and which are in use.
struct hfs_space_t {
    uint32_t block_size;     // a multiple of 512; a power of two for HFS+
    uint64_t offset;         // of block 0 in the file (classic HFS: the first allocation block)
    uint64_t size;           // the file's
    // Classic HFS: the volume bitmap, a bit per block from the first byte's
    // highest, set for a block in use; null where it is not read (HFS+).
    const uint8_t* bitmap;
    uint32_t blocks;         // the blocks the bitmap covers
};

struct hfs_fork_t {
    uint64_t logical_size;
    uint32_t total_blocks;
    uint32_t extent_count;
    hfs_extent_t* extents;
    uint64_t* first_block;  // fork-relative first block of each extent
    hfs_space_t space;
};

// Catalog record kinds, whatever the volume writes.
enum : uint16_t { HFS_REC_FOLDER = 1, HFS_REC_FILE = 2, HFS_REC_FOLDER_THREAD = 3, HFS_REC_FILE_THREAD = 4 };

// Keys in native order. Names are 16-bit units (HFS bytes widened).
struct hfs_cat_key_t {
    uint16_t key_len;
    uint32_t parent;
    uint16_t name_len;
    uint16_t name[1];  // name_len units allocated
};

struct hfs_cat_rec_t {
    uint16_t kind;          // HFS_REC_*
    uint32_t id;            // folder or file ID
    uint8_t owner_flags;    // BSD owner flags (0x20: compressed)
    uint8_t hfs_flags;      // HFS file flags (0x02: a file thread names it back)
    uint16_t valence;       // HFS folder: the folders and files directly in it
    uint32_t file_type;     // Finder file type
    hfs_fork_data_t data;
    hfs_fork_data_t rsrc;
    uint32_t thread_parent;  // threads: the parent and name of the item
    uint16_t thread_name_len;
    uint16_t* thread_name;
};

struct hfs_ext_key_t {
    uint16_t key_len;
    uint8_t fork_type;
    uint32_t file_id;
    uint32_t start_block;
};

struct hfs_ext_rec_t {
    hfs_extent_t extents[8];
};

struct hfs_attr_key_t {
    uint16_t key_len;
    uint32_t file_id;
    uint32_t start_block;
    uint16_t name_len;
    uint16_t name[1];
};

enum : uint32_t { HFS_ATTR_INLINE = 0x10, HFS_ATTR_FORK = 0x20, HFS_ATTR_EXTENTS = 0x30 };

struct hfs_attr_rec_t {
    uint32_t type;
    uint32_t size;   // inline data
    uint8_t* data;   // inline data copy (null for size 0)
};

enum hfs_tree_role : uint32_t { HFS_TREE_CATALOG = 0, HFS_TREE_EXTENTS = 1, HFS_TREE_ATTRIBUTES = 2 };

// A folder or file record of the catalog by its own node ID; seq is its place
// in the leaf order, which orders records that share an ID.
struct hfs_cat_item_t {
    uint32_t id;
    uint32_t seq;
    const btree_node_t* leaf;
};

struct hfs_tree_t {
    uint32_t kind;  // HFS_KIND_*
    uint32_t role;
    uint32_t depth;
    uint32_t root_node;
    uint32_t leaf_records;  // the header's count of leaf records
    uint32_t node_size;
    uint32_t max_key_len;
    uint32_t total_nodes;
    uint8_t compare_type;
    uint32_t attributes;
    uint32_t block_size;  // the volume's: classic HFS file records give sizes in bytes
    // Catalog: leaf records that could not be read were left out, or the
    // leaves chain fewer records than the header counts.
    uint8_t damaged;
    // Catalog: the records disagree with one another (an item without the
    // thread that names it back, a thread of no item, two items of one node
    // ID, a classic key out of the order of parent IDs, a classic folder
    // holding other than its count of items, a parent that is not there, a
    // path that loops). Every item is still given, once each; the
    // walk then ends with the damage.
    uint8_t disagrees;
    btree_node_t* root;
    btree_node_t* cursor;  // catalog: the next leaf of the iteration (HFS)
    // Catalog: every folder and file record, by node ID (host memory); the
    // HFS+ walk goes through them in that order, and every record is found
    // by its ID here, so no damaged thread can hide one or name it twice.
    hfs_cat_item_t* items;
    uint32_t item_count;
    uint32_t next_item;    // HFS+: the next item of the walk
};

// Forks.
[[nodiscard]] int hfs_fork_open(hfs_fork_t** out, const hfs_fork_data_t* rec, const hfs_extent_t* overflow,
                                uint32_t overflow_count, const hfs_space_t& space, host_ctx_t* ctx);
[[nodiscard]] int hfs_fork_read(const hfs_fork_t* fork, uint64_t offset, uint64_t length, void* buf,
                                host_file_t* f, host_ctx_t* ctx);
void hfs_fork_close(hfs_fork_t* fork, host_ctx_t* ctx);
// Whether the count blocks from first are all in the space's bitmap and in
// use there.
[[nodiscard]] bool hfs_blocks_in_use(const hfs_space_t& space, uint64_t first, uint64_t count);
// The inline extents of a record: the leading ones with a nonzero count.
uint32_t hfs_inline_extent_count(const hfs_fork_data_t* rec);
uint64_t hfs_inline_blocks(const hfs_fork_data_t* rec);

// Trees: loaded whole from a fork; freed (and *out cleared) on failure.
[[nodiscard]] int hfs_tree_open(hfs_tree_t** out, hfs_tree_role role, const hfs_fork_t* fork, uint32_t kind,
                                host_file_t* f, host_ctx_t* ctx);
void hfs_tree_close(hfs_tree_t* tree, host_ctx_t* ctx);

// The extents of a fork beyond the blocks its record holds inline (first
// block = the inline block count), in order; *list is host memory or null.
[[nodiscard]] int hfs_extents_lookup(const hfs_tree_t* extents, uint32_t file_id, uint8_t fork_type,
                                     uint64_t first_block, uint32_t total_blocks, hfs_extent_t** list,
                                     uint32_t* count, host_ctx_t* ctx);

// Indexes a loaded catalog's folder and file records by node ID, and holds
// them to their threads: each item that has one (every HFS+ and HFSX item;
// a classic folder, and a classic file whose flags say so) must have the
// thread its ID keys, of its kind, naming its parent and name, and there
// must be no other thread; a classic catalog's keys must also keep the order
// of their parent IDs, and each classic folder hold as many items as its
// record counts (disagrees set otherwise). ARCERR_OK or ARCERR_NO_MEMORY.
[[nodiscard]] int hfs_catalog_index(hfs_tree_t* catalog, host_ctx_t* ctx);
// Catalog iteration: the next item's node ID (0 at the end) with its record
// and key: HFS+ and HFSX items by node ID, HFS items in the catalog's order
// (HFS files need no thread). Each folder and file record is given once.
uint32_t hfs_catalog_next(hfs_tree_t* catalog, const hfs_cat_rec_t** rec, const hfs_cat_key_t** key);
// The record of a node ID and, from its key, its parent and name.
[[nodiscard]] int hfs_catalog_get_by_id(const hfs_tree_t* catalog, uint32_t id, const hfs_cat_rec_t** rec,
                                        const hfs_cat_key_t** key, host_ctx_t* ctx);
// The path of a node below the root folder, components joined by '/', in
// UTF-16LE (HFS+) or bytes (HFS); *len bytes written, never terminated. A
// path that does not fit is cut after the last component that does. One
// whose ancestors do not reach the root folder (more than 100 levels, a
// parent that is not there, a chain that loops; the last two set disagrees)
// keeps the components found, after a leading '/'.
[[nodiscard]] int hfs_catalog_build_path(hfs_tree_t* catalog, uint32_t id, const hfs_cat_rec_t* rec,
                                         const hfs_cat_key_t* key, uint8_t* buf, uint32_t size, uint32_t* len,
                                         host_ctx_t* ctx);
// An attribute's inline data: a host-allocated copy (null for length 0).
[[nodiscard]] int hfs_attr_lookup(const hfs_tree_t* attrs, uint32_t file_id, const char* name, uint32_t name_len,
                                  uint8_t** data, uint32_t* len, host_ctx_t* ctx);

// Comparators (util/btree form).
int hfs_key_compare_binary(const void* node_key, const void* sought, void* arg, host_ctx_t* ctx);
int hfs_key_compare_casefold(const void* node_key, const void* sought, void* arg, host_ctx_t* ctx);
int hfs_extents_key_compare(const void* node_key, const void* sought, void* arg, host_ctx_t* ctx);
int hfs_attr_key_compare(const void* node_key, const void* sought, void* arg, host_ctx_t* ctx);
// An HFS+ or HFSX catalog's key order, for loading and for every lookup
// alike: binary when the header says so, else case-insensitive. (A classic
// HFS catalog is kept in the order its volume stores it.)
btree_cmp_fn hfs_catalog_comparator(const hfs_tree_t* catalog);
// Case-insensitive order of two names as case-insensitive HFS+ catalogs sort
// them: <0, 0, >0.
int hfs_fast_unicode_compare(const uint16_t* a, uint32_t alen, const uint16_t* b, uint32_t blen);
