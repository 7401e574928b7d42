// Outlook offline stores with 4 KiB B-tree pages and zlib blocks (HEADER
// wVer 36). Its node database is its own, apart from the one of 512-byte-page
// stores: 32-bit keys, blocks never permuted but stored plain or as zlib
// streams (they begin 78 9C), and every load strict: any failure fails. The
// header, pages and blocks carry the CRCs of both families
// (mail/outlook/outlook_crc.h). What lies above it is read by the layers
// both families share (mail/outlook/).
//
//   node database   header, NBT and BBT maps, blocks, nodes     (ost_ndb.cpp)
//   heaps, tables   heap-on-node, BTH, PC and TC (outlook_ltp.h)
//   ost_probe.h/.cpp the scanner's test (over mail/pst/pst_probe.h's places)
//   messaging       folders, messages, attachments, names, the
//                   listing step and extraction (outlook_store.h)
//                   over this node database, with this
//                   family's rules and the row of ARCTYPE_OST  (ost_format.cpp)
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"
#include "mail/outlook/outlook_ltp.h"
#include "util/bbuf.h"
#include "util/btree.h"

// The row of ARCTYPE_OST.
extern const arc_format_t arc_format_ost;

struct ost_nbt_entry_t {
    uint32_t nid, nid_high, bid_data, bid_sub, parent, padding;
};

struct ost_bbt_entry_t {
    uint32_t bid;
    uint64_t offset;
    uint16_t cb;
    uint32_t extra;
};

struct ost_subnode_entry_t {
    uint32_t nid, bid_data, bid_sub;
};

struct ost_state_t {
    uint16_t wver, wver_client;
    uint32_t nbt_bid, bbt_bid;
    uint64_t nbt_offset, bbt_offset;
    btree_node_t* cursor;
    btree_node_t* nbt;
    btree_node_t* bbt;
    host_file_t* file;
    host_ctx_t* ctx;
    // The data tree whose load failed last, kept in the handle's status
    // words ({data BID, code}) so that a new state made by a later listing
    // fails that node at once instead of inflating it again.
    uint32_t* failed;
    outlook_ltp_t ltp;
    // Blocks read so far whose trailer disagreed with their bytes (CRC, byte
    // count). A data block is used all the same and the record read through
    // it is marked; an internal block (a data or subnode tree) fails its read.
    uint64_t damaged;
};

struct ost_block_ref_t {
    uint32_t bid;  // bit 0 cleared
    uint64_t offset;
    uint16_t cb;        // stored
    uint64_t inflated;  // once read
    uint32_t alias;     // 1 + the earlier slot whose cached bytes this one shares, or 0
    bbuf_t* bytes;      // the block as read (inflated), null until then
};

struct ost_node_t {
    uint32_t nid;
    uint32_t bid_data;  // as its NBT or subnode entry names it
    uint64_t size;      // stored count of a single block, or lcbTotal
    uint64_t inflated;  // sum of the inflated sizes of the blocks read
    uint32_t block_count, block_capacity;
    ost_block_ref_t* blocks;
    btree_node_t* subnodes;
    uint32_t is_subnode;
    uint64_t held;  // bytes the blocks read hold
};

[[nodiscard]] ost_state_t* ost_state_create(host_file_t* file, host_ctx_t* ctx);
void ost_state_free(ost_state_t* s);
[[nodiscard]] int ost_open_store(ost_state_t* s);
// Sets the walk at node nid; ARCERR_BAD_FORMAT when the NBT lacks it.
[[nodiscard]] int ost_walk_start(ost_state_t* s, uint64_t nid);
[[nodiscard]] uint32_t ost_nbt_next(ost_state_t* s);
[[nodiscard]] int ost_nbt_lookup(ost_state_t* s, uint32_t nid, uint32_t* bid_data, uint32_t* bid_sub, uint32_t* parent);
[[nodiscard]] int ost_bbt_lookup(ost_state_t* s, uint32_t bid, uint64_t* offset, uint16_t* cb);
// The block's bytes, inflated when it is a zlib stream; *out owned by the
// caller. Its trailer must name bid (low 32 bits); one whose CRC or byte
// count does not match counts in s->damaged (an internal block then answers
// ARCERR_BAD_DATA).
[[nodiscard]] int ost_read_block(ost_state_t* s, uint32_t bid, uint64_t offset, uint16_t cb, bbuf_t** out,
                                 uint64_t budget);
[[nodiscard]] int ost_node_open(ost_node_t** out, uint32_t nid, ost_state_t* s);
[[nodiscard]] int ost_subnode_open(ost_node_t* node, ost_node_t** out, uint32_t nid, ost_state_t* s);
void ost_node_free(ost_node_t* node, ost_state_t* s);
[[nodiscard]] int ost_node_load_block(ost_node_t* node, uint32_t i, ost_state_t* s);
// Copies n bytes from offset inside block i onward into out; *copied gets the count.
[[nodiscard]] int ost_node_read(ost_node_t* node, uint32_t i, uint8_t* out, uint64_t offset, uint64_t n,
                                uint64_t* copied, ost_state_t* s);
// The heap layer's (mail/outlook/outlook_ltp.h) view of the store: a heap
// read runs on into the following blocks, sizes are counted inflated, and
// heaps are read strictly. The store keeps it (ost_state_t::ltp).
[[nodiscard]] outlook_ltp_t ost_ltp(ost_state_t* s);
