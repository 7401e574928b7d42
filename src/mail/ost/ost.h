// Outlook offline stores with 4 KiB B-tree pages and zlib blocks (HEADER
// wVer 36). Its node database is its own, apart from the one of 512-byte-page
// stores: 32-bit keys, blocks never permuted but stored plain or as zlib
// streams (they begin 78 9C), and every load strict: any failure fails. The
// header, pages and blocks carry the CRCs of both families
// (mail/outlook/outlook_crc.h). The heaps above it are read by the layer
// both families share.
//
//   node database   header, NBT and BBT maps, blocks, nodes     (ost_ndb.cpp)
//   heaps, tables   heap-on-node, BTH, PC and TC: the layer of both store
//                   families (mail/outlook/outlook_ltp.h), over this
//                   node database                                (ost_ltp.cpp)
//   messaging       folders, messages, attachments, names, the
//                   listing step and extraction               (ost_reader.cpp)
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"
#include "mail/outlook/outlook_ltp.h"
#include "util/bbuf.h"
#include "util/btree.h"

// The row of ARCTYPE_OST.
extern const arc_format_t arc_format_ost;

enum : int {
    OST_OK = OUTLOOK_OK,
    OST_NO_MORE = 1,
    OST_NO_MEMORY = OUTLOOK_NO_MEMORY,
    OST_BAD_ARGUMENT = OUTLOOK_BAD_ARGUMENT,
    OST_BAD_FORMAT = OUTLOOK_BAD_FORMAT,  // also a failed seek or short read of a B-tree page
    OST_READ_ERROR = 5,                   // a failed seek or short read of a block
    OST_WRITE_ERROR = 6,
    OST_UNSUPPORTED = OUTLOOK_UNSUPPORTED,
    OST_ITEM_DONE = 8,
    OST_BAD_DATA = 9,     // a page or block whose trailer CRC fails, or what failed after one
    OST_HEADER_CRC = 10,  // the header's CRCs do not match its bytes
    OST_MEMORY_LIMIT = OUTLOOK_MEMORY_LIMIT,  // more inflated or whole-read bytes than the reader holds
};

// What one node's inflated blocks, or one value read whole, may hold.
inline constexpr uint64_t OST_MAX_HELD = 256ull << 20;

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

struct ost_folder_t;
struct ost_message_t;

struct ost_state_t {
    uint16_t wver, wver_client;
    uint32_t nbt_bid, bbt_bid;
    uint64_t nbt_offset, bbt_offset;
    btree_node_t* cursor;
    btree_node_t* nbt;
    btree_node_t* bbt;
    ost_message_t* message;
    ost_folder_t* pending;
    uint32_t counter;
    // The member produced last: extraction serves it and nothing else.
    uint8_t listed;
    uint64_t listed_kind, listed_size, listed_packed;
    uint32_t listed_len;
    uint8_t listed_name[ARC_NAME_MAX];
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
    bool listing_damaged;  // a block this listing read failed its check
};

struct ost_block_ref_t {
    uint32_t bid;  // bit 0 cleared
    uint64_t offset;
    uint16_t cb;        // stored
    uint64_t inflated;  // once read
    uint32_t alias;     // 1 + the earlier slot whose cached bytes this one shares, or 0
};

struct ost_node_t {
    uint32_t nid;
    uint32_t bid_data;  // as its NBT or subnode entry names it
    uint64_t size;      // stored count of a single block, or lcbTotal
    uint64_t inflated;  // sum of the inflated sizes of the blocks read
    uint32_t block_count, block_capacity;
    ost_block_ref_t* blocks;
    bbuf_t** cache;  // one slot per block, null until read
    btree_node_t* subnodes;
    uint32_t is_subnode;
    uint64_t held;  // bytes in the cache
};

[[nodiscard]] ost_state_t* ost_state_create(host_file_t* file, host_ctx_t* ctx);
void ost_state_free(ost_state_t* s);
[[nodiscard]] int ost_open_store(ost_state_t* s);
[[nodiscard]] int ost_walk_start(ost_state_t* s);
uint32_t ost_nbt_next(ost_state_t* s);
[[nodiscard]] int ost_nbt_lookup(ost_state_t* s, uint32_t nid, uint32_t* bid_data, uint32_t* bid_sub, uint32_t* parent);
[[nodiscard]] int ost_bbt_lookup(ost_state_t* s, uint32_t bid, uint64_t* offset, uint16_t* cb);
// The block's bytes, inflated when it is a zlib stream; *out owned by the
// caller. Its trailer must name bid (low 32 bits); one whose CRC or byte
// count does not match counts in s->damaged (an internal block then answers
// OST_BAD_DATA).
[[nodiscard]] int ost_read_block(ost_state_t* s, uint32_t bid, uint64_t offset, uint16_t cb, bbuf_t** out,
                                 uint64_t budget);
[[nodiscard]] int ost_node_open(ost_node_t** out, uint32_t nid, ost_state_t* s);
[[nodiscard]] int ost_subnode_open(ost_node_t* node, ost_node_t** out, uint32_t nid, ost_state_t* s);
void ost_node_free(ost_node_t* node, ost_state_t* s);
[[nodiscard]] int ost_node_load_block(ost_node_t* node, uint32_t i, ost_state_t* s);
// Copies n bytes from offset inside block i onward into out; *copied gets the count.
[[nodiscard]] int ost_node_read(ost_node_t* node, uint32_t i, uint8_t* out, uint64_t offset, uint64_t n, uint64_t* copied,
                                ost_state_t* s);
uint32_t ost_nid_type(uint32_t value);
// A failure that followed a block failing its check (damaged) is that
// damage; running out of memory, a value the reader passes over and the
// walk's own ends stay what they are.
inline int ost_after_damage(int rc, bool damaged) {
    const bool kept = rc == OST_OK || rc == OST_NO_MORE || rc == OST_NO_MEMORY || rc == OST_UNSUPPORTED ||
                      rc == OST_ITEM_DONE;
    return damaged && !kept ? OST_BAD_DATA : rc;
}


// -- heaps, BTH, PC, TC -------------------------------------------------------------

// The heap and context layer over this store's nodes (mail/outlook/): the
// store keeps it (ost_state_t::ltp) and its readers call the layer's
// outlook_pc_* and outlook_tc_* with it, as the 512-byte-page store's do.
[[nodiscard]] outlook_ltp_t ost_ltp(ost_state_t* s);

// -- messaging ------------------------------------------------------------------------

struct ost_folder_t {
    uint32_t nid;
    ost_node_t* node;
    uint32_t parent_nid;
    ost_folder_t* parent;
    uint8_t* name;
    uint64_t name_len;
};

struct ost_attachment_t {
    uint32_t size, method, number;
    uint8_t* long_name;
    uint64_t long_name_len;
    uint64_t data_size;
    uint8_t* data;
    ost_node_t* data_node;
    uint8_t in_memory;
    uint8_t damaged;  // a block read for it failed its check
};

struct ost_message_t {
    uint32_t nid;
    ost_node_t* node;
    uint32_t parent_nid;
    ost_folder_t* parent;
    uint8_t *message_class, *subject, *sender, *body, *html, *rtf;
    uint64_t class_len, subject_len, sender_len, body_len, html_len, rtf_len;
    uint32_t flags;
    barray_t* attachments;  // u32 subnode NIDs
    uint32_t attachment_count;
    uint32_t attachment_cursor;
    ost_attachment_t* current;
    uint32_t item_state;   // 0 plain next, 1 HTML, 2 RTF, 3 attachments, 4 done
    uint32_t member_kind;  // 0 plain, 1 HTML, 2 RTF, 3 attachment, 4 none
    uint8_t damaged;       // a block read for its node, values or attachment table failed its check
};

int ost_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int ost_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
void ost_close(arc_handle_t* h);
[[nodiscard]] int ost_next_item(ost_state_t* s, arc_member_t* m);
[[nodiscard]] int ost_read_message(ost_message_t** out, uint32_t nid, ost_state_t* s);
[[nodiscard]] int ost_read_folder(ost_folder_t** out, uint32_t nid, ost_state_t* s);
[[nodiscard]] int ost_read_attachment(ost_attachment_t** out, ost_message_t* msg, uint32_t row, ost_state_t* s);
void ost_free_message(ost_message_t* msg, ost_state_t* s);
void ost_free_folder(ost_folder_t* f, ost_state_t* s);
void ost_free_attachment(ost_attachment_t* a, ost_state_t* s);
