// Outlook stores with 512-byte B-tree pages (personal folders, ANSI or
// Unicode). Three layers:
//
//   node database   the header, the node and block B-trees (NBT, BBT) held as
//                   ordered trees, blocks (permute or cyclic encoded when
//                   external), nodes with their XBLOCK/XXBLOCK data trees and
//                   SLBLOCK/SIBLOCK subnode maps              (pst_ndb.cpp)
//   lists, tables,  heap-on-node, B-trees on the heap, property and table
//   properties      contexts, values as raw bytes: the layer of both store
//                   families (mail/outlook/outlook_ltp.h), over
//                   this node database                          (pst_ltp.cpp)
//   messaging       folders, messages, attachments, member names, the
//                   listing step and extraction              (pst_reader.cpp)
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

// Internal status codes; pst_map_error turns them into module codes.
enum : int {
    PST_OK = OUTLOOK_OK,
    PST_NO_MORE = 1,
    PST_NO_MEMORY = OUTLOOK_NO_MEMORY,
    PST_BAD_ARGUMENT = OUTLOOK_BAD_ARGUMENT,
    PST_BAD_FORMAT = OUTLOOK_BAD_FORMAT,
    PST_READ_ERROR = 5,
    PST_WRITE_ERROR = 6,
    PST_UNSUPPORTED_METHOD = 8,
    PST_BAD_DATA = 9,
    PST_SIZE_LIMIT = 10,
    PST_UNEXPECTED_EOF = 11,
    PST_UNSUPPORTED_VERSION = 12,
    PST_NOT_FOUND = 13,
    PST_ENCRYPTED = 14,
    PST_MEMORY_LIMIT = OUTLOOK_MEMORY_LIMIT,  // a value or table larger than the reader holds in memory
    PST_HEADER_CRC = 16,                      // the header's CRCs do not match its bytes
};

// The largest value, body or row array read whole into memory.
inline constexpr uint64_t PST_MAX_WHOLE = 256ull << 20;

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

struct pst_node_t {
    uint64_t nid;
    uint32_t is_subnode;
    uint64_t size;  // the only block's byte count, or the data tree's lcbTotal
    uint64_t parent;
    uint32_t block_count;
    uint32_t block_capacity;
    pst_block_ref_t* blocks;
    btree_node_t* subnodes;  // null without a subnode tree
    int64_t cached;          // index of the block in cache, -1 none
    uint32_t cached_len;
    uint8_t cache[PST_BLOCK_MAX];
};

[[nodiscard]] int pst_read_header(pst_store_t** out, host_file_t* file, host_ctx_t* ctx);
void pst_free_store(pst_store_t* store);
[[nodiscard]] int pst_nbt_lookup(pst_store_t* s, uint64_t nid, uint64_t* bid_data, uint64_t* bid_sub, uint64_t* parent);
[[nodiscard]] int pst_bbt_lookup(pst_store_t* s, uint64_t bid, uint64_t* offset, uint16_t* cb, uint16_t* refs);
// The NID under the cursor, the cursor moved on; 0 when exhausted.
uint64_t pst_nbt_next(pst_store_t* s);
// Reads, decodes and checks one block of cb bytes into buf: its trailer
// must name bid, and a trailer whose CRC or byte count does not match counts
// in s->damaged (an internal block then answers PST_BAD_DATA).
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


// -- lists, tables and properties ---------------------------------------------------

// The heap and context layer over this store's nodes (mail/outlook/): the
// store keeps it (pst_store_t::ltp) and its readers call the layer's
// outlook_pc_* and outlook_tc_* with it, as the offline store's do.
[[nodiscard]] outlook_ltp_t pst_ltp(pst_store_t* s);

// -- messaging ---------------------------------------------------------------------

struct pst_bytes_t {
    uint8_t* data;
    uint64_t len;
};

struct pst_folder_t {
    uint64_t nid;
    pst_bytes_t name;
    uint32_t content_count, unread_count;
    uint8_t has_subfolders;
    uint32_t subfolder_count;
    uint32_t* subfolders;
    uint32_t message_count;
    uint32_t* messages;
    uint64_t parent;
};

struct pst_message_t {
    uint64_t nid;
    uint64_t parent;
    pst_bytes_t message_class, subject, sender;
    uint32_t flags;
    pst_bytes_t body, html, rtf;
    uint32_t attachment_count;
    uint32_t* attachments;
};

struct pst_attachment_t {
    uint32_t size, method, number;
    pst_bytes_t long_name;
    uint64_t data_size;
    uint8_t* data;          // data_size bytes when held in memory
    pst_node_t* data_node;  // else the subnode holding them
    pst_node_t* message_node;
    pst_node_t* attach_node;
};

// A folder path already built in this listing.
struct pst_path_entry_t {
    uint64_t nid;
    uint32_t len;
    uint8_t* bytes;
};

struct pst_reader_t {
    pst_store_t* store;
    pst_message_t* message;
    uint32_t body_cursor;
    uint32_t attachment_cursor;
    uint32_t counter;
    pst_path_entry_t* paths;  // sorted by NID
    uint32_t path_count, path_capacity;
    bool listing_damaged;  // a block the listing read failed its check
    host_ctx_t* ctx;
};

[[nodiscard]] int pst_open(pst_reader_t** out, host_file_t* file, host_ctx_t* ctx);
void pst_close(pst_reader_t* r);
[[nodiscard]] int pst_next_entry(pst_reader_t* r, arc_member_t* m);
int pst_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
int pst_map_error(int code);

[[nodiscard]] int pst_read_folder(pst_folder_t** out, uint64_t nid, pst_store_t* s);
[[nodiscard]] int pst_read_message(pst_message_t** out, uint64_t nid, pst_store_t* s);
[[nodiscard]] int pst_read_attachment(pst_attachment_t** out, uint64_t message_nid, uint64_t attach_nid,
                                      pst_store_t* s);
[[nodiscard]] int pst_message_attachment(pst_message_t* msg, uint32_t row, pst_attachment_t** out, pst_store_t* s);
[[nodiscard]] int pst_attachment_read(pst_attachment_t* a, uint8_t* out, uint64_t offset, uint64_t n, pst_store_t* s);
void pst_free_folder(pst_folder_t* f, pst_store_t* s);
void pst_free_message(pst_message_t* msg, pst_store_t* s);
void pst_free_attachment(pst_attachment_t* a, pst_store_t* s);
