// Outlook stores with 512-byte B-tree pages (personal folders, ANSI or
// Unicode). Four layers, the two lower ones this folder's:
//
//   node database   the header, the node and block B-trees (NBT, BBT) held as
//                   ordered trees, blocks, nodes with their XBLOCK/XXBLOCK
//                   data trees and SLBLOCK/SIBLOCK subnode maps, the walk
//                                                            (pst_ndb.cpp)
//   encoding        permute and cyclic decoding of external blocks
//                                                            (pst_crypt.cpp)
//   heaps, tables   heap-on-node, B-trees on the heap, property and table
//                   contexts, values as raw bytes (outlook_ltp.h)
//   messaging       folders, messages, attachments, member names, the
//                   listing step and extraction (outlook_store.h)
//
// The last two are the layers both store families share (mail/outlook/,
// whose map is in outlook_store.h), over this node database with this
// family's rules.
//
// The folder's files and where each check is made:
//   pst.h          this map, the node database's records and operations
//   pst_ndb.cpp    the header (signature, wVer, both header CRCs before any
//                  field is used: outlook_crc.h), every B-tree page (its CRC,
//                  the BID its trailer names, cLevel falling by one, each
//                  entry inside the entry area, no page entered twice), every
//                  block (the BID its trailer names; a CRC or byte count that
//                  fails counts as damage, and fails an internal block), data
//                  and subnode trees (entry counts inside their block, no
//                  block entered twice, XXBLOCKs listing only XBLOCKs)
//   pst_crypt.h,   the two block encodings, keyed as bCryptMethod says
//   pst_crypt.cpp
//   pst_format.cpp  the entry: the row of ARCTYPE_PST (arc_format_pst), the
//                  operations lent to the shared layers and this family's
//                  rules (best effort, notes only, path names)
//   pst_probe.h/.cpp the detection tests over the store header PST and OST
//                    share
//
// The store is Unicode exactly when wVer with bit 1 cleared is 21 (21, 23):
// 64-bit BIDs and offsets, 16-byte block trailers, 8176 data bytes a block.
// ANSI stores (14, 15) have 32-bit ones, 12-byte trailers and 8180 bytes.
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"
#include "mail/outlook/outlook_ltp.h"
#include "util/bbuf.h"
#include "util/btree.h"

// The row of ARCTYPE_PST.
extern const arc_format_t arc_format_pst;

// -- node database -------------------------------------------------------------

struct pst_nbt_entry_t {
    uint64_t nid, bid_data, bid_sub;
    uint32_t parent;
};

struct pst_bbt_entry_t {
    uint64_t bid, offset;
    uint16_t cb, refs;
};

struct pst_subnode_entry_t {
    uint64_t nid, bid_data, bid_sub;
};

struct pst_store_t {
    uint16_t wver;
    uint8_t unicode;
    uint8_t crypt;
    uint64_t nbt_bid, nbt_offset, bbt_bid, bbt_offset;
    btree_node_t* nbt;
    btree_node_t* bbt;
    btree_node_t* cursor;  // NBT leaf the walk takes next
    host_file_t* file;
    host_ctx_t* ctx;
    outlook_ltp_t ltp;
    // Blocks read so far whose trailer disagreed with their bytes (CRC, byte
    // count). A data block is handed over all the same and a reader that
    // sees this count move answers the damage code after what it produced;
    // an internal block (a data or subnode tree) fails its read.
    uint64_t damaged;
};

struct pst_block_ref_t {
    uint64_t bid;  // bit 0 cleared
    uint64_t offset;
    uint16_t cb;
};

inline constexpr uint32_t PST_BLOCK_MAX = 8192;
// A node's cache holding no block.
inline constexpr uint32_t PST_NO_BLOCK = UINT32_MAX;

struct pst_node_t {
    uint64_t nid;
    uint32_t is_subnode;
    uint64_t size;  // the only block's byte count, or the data tree's lcbTotal
    uint64_t parent;
    uint32_t block_count;
    uint32_t block_capacity;
    pst_block_ref_t* blocks;
    btree_node_t* subnodes;  // null without a subnode tree
    uint32_t cached;         // index of the block in cache, or PST_NO_BLOCK
    uint32_t cached_len;
    uint8_t cache[PST_BLOCK_MAX];
};

[[nodiscard]] int pst_read_header(pst_store_t** out, host_file_t* file, host_ctx_t* ctx);
void pst_free_store(pst_store_t* store);
[[nodiscard]] int pst_nbt_lookup(pst_store_t* s, uint64_t nid, uint64_t* bid_data, uint64_t* bid_sub, uint64_t* parent);
[[nodiscard]] int pst_bbt_lookup(pst_store_t* s, uint64_t bid, uint64_t* offset, uint16_t* cb, uint16_t* refs);
// Sets the walk at node nid; ARCERR_BAD_FORMAT when the NBT lacks it.
[[nodiscard]] int pst_walk_start(pst_store_t* s, uint64_t nid);
[[nodiscard]] uint64_t pst_nbt_next(pst_store_t* s);
// Reads, decodes and checks one block of cb bytes into buf: its trailer
// must name bid, and a trailer whose CRC or byte count does not match counts
// in s->damaged (an internal block then answers ARCERR_BAD_DATA).
[[nodiscard]] int pst_read_block(pst_store_t* s, uint64_t bid, uint64_t offset, uint8_t* buf, uint32_t cb);
[[nodiscard]] int pst_node_open(pst_node_t** out, uint64_t nid, pst_store_t* s);
// A subnode of node, or null when absent or unreadable.
[[nodiscard]] pst_node_t* pst_subnode_open(pst_node_t* node, uint64_t nid, pst_store_t* s);
void pst_node_free(pst_node_t* node, pst_store_t* s);
inline uint64_t pst_node_size(const pst_node_t* node) { return node ? node->size : 0; }
// Data bytes one block of the node holds.
inline uint32_t pst_block_data_max(const pst_store_t* s) { return s->unicode ? 8176 : 8180; }
[[nodiscard]] int pst_node_read(pst_node_t* node, uint8_t* out, uint64_t offset, uint64_t n, pst_store_t* s);
[[nodiscard]] int pst_node_read_in_block(pst_node_t* node, uint8_t* out, uint32_t block, uint64_t offset, uint64_t n,
                                         pst_store_t* s);


// The heap layer's (mail/outlook/outlook_ltp.h) view of the store: every
// heap read stays inside its block, nothing is inflated, and heaps are read
// best effort. The store keeps it (pst_store_t::ltp).
[[nodiscard]] outlook_ltp_t pst_ltp(pst_store_t* s);
