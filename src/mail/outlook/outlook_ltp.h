// Heaps, B-trees on the heap, property and table contexts: the layer both
// Outlook store families read their folders, messages and attachments
// through (the stores with 512-byte pages in mail/pst/, the offline stores
// with 4 KiB pages and zlib blocks in mail/ost/). The bytes of a heap are the
// same in both; what differs lies below it, in how a node's blocks are found
// and read, so each family lends the layer that reading
// (outlook_node_ops_t), and says how its reader takes damage
// (outlook_ltp_rules_t). Values come back as raw bytes, strings as stored.
//
//   HNHDR      in block 0 of a node: ibHnpm u16, bSig 0xEC, bClientSig
//              (0xBC property context, 0x7C table context), hidUserRoot u32.
//   HNPAGEMAP  at ibHnpm of each heap block: cAlloc u16, cFree u16, then the
//              item offsets; item k runs from offset k-1 to offset k.
//   HID        block index in bits 16..31, item index (from 1) in bits
//              5..15, low 5 bits 0; an HNID with non-zero low bits is a
//              subnode NID.
//   BTHHEADER  bType 0xB5, cbKey, cbEnt, bIdxLevels, hidRoot u32. Index
//              records: key, child HID u32; leaf records: key, cbEnt bytes.
//   PC         a BTH of 2-byte property ids to {type u16, value u32}.
//   TCINFO     bType, cCols, rgib[4] u16 (rgib[3] the row size), hidRowIndex
//              u32, hnidRows u32, hidIndex u32; 8-byte TCOLDESCs from 22:
//              type u16, property id u16, ibData u16, cbData u8, iBit u8.
#pragma once

#include <cstdint>

#include "mail/outlook/outlook_codes.h"
#include "util/bbuf.h"
#include "util/btree.h"

// Property types.
enum : uint16_t {
    OUTLOOK_PT_SHORT = 0x0002,
    OUTLOOK_PT_LONG = 0x0003,
    OUTLOOK_PT_FLOAT = 0x0004,
    OUTLOOK_PT_DOUBLE = 0x0005,
    OUTLOOK_PT_CURRENCY = 0x0006,
    OUTLOOK_PT_APPTIME = 0x0007,
    OUTLOOK_PT_ERROR = 0x000A,
    OUTLOOK_PT_BOOLEAN = 0x000B,
    OUTLOOK_PT_I8 = 0x0014,
    OUTLOOK_PT_SYSTIME = 0x0040,
    OUTLOOK_PT_CLSID = 0x0048,
};

// What a family lends the layer. A node is the family's own record, passed
// through untouched; store is the family's store.
struct outlook_node_ops_t {
    // Copies exactly n bytes from offset inside heap block `block` of node,
    // or answers an error (ARCERR_BAD_FORMAT for a range the node does not
    // hold). Stores with 512-byte pages keep every read inside its block;
    // the offline store reads on into the following blocks.
    int (*read)(void* store, void* node, uint32_t block, uint64_t offset, uint64_t n, uint8_t* out);
    uint32_t (*blocks)(const void* node);
    // Opens the subnode nid of node (ARCERR_BAD_FORMAT when it has none).
    int (*sub_open)(void* store, void* node, uint32_t nid, void** out);
    void (*sub_free)(void* store, void* node);
    // The node's data size as its block list gives it, and its size once
    // inflated (the same where blocks are not compressed).
    void (*sizes)(const void* node, uint64_t* stored, uint64_t* inflated);
    // Copies n bytes from the start of the node's data; *count the bytes copied.
    int (*read_data)(void* store, void* node, uint8_t* out, uint64_t n, uint64_t* count);
};

// How a family's reader takes what it finds.
struct outlook_ltp_rules_t {
    // The 512-byte-page reader reads its heaps best effort: an item it
    // cannot size is empty, a BTH keeps what loaded before damage, a record
    // too short is absent, and a table asked for a column it lacks reads its
    // first. The offline store's reader is strict: all of those fail.
    bool best_effort;
    // Table cells of variable-size types name a value on the heap or in a
    // subnode: read there (512-byte pages), or ARCERR_UNSUPPORTED_SPECIAL (offline).
    bool variable_cells;
    // The data bytes one block holds: rows of a row matrix per block.
    uint32_t block_data;
};

// One store as the layer sees it.
struct outlook_ltp_t {
    const outlook_node_ops_t* ops;
    void* store;
    host_ctx_t* ctx;
    outlook_ltp_rules_t rules;
};

struct outlook_pc_t {
    void* node;
    btree_node_t* map;  // property id -> its 6-byte record
};

struct outlook_tc_column_t {
    uint16_t type, id, ib_data;
    uint8_t cb_data, ibit;
};

struct outlook_tc_t {
    uint8_t btype, ccols;
    uint16_t rgib[4];
    uint32_t hid_row_index, hnid_rows;
    outlook_tc_column_t* columns;
    void* node;
    btree_node_t* row_index;  // loaded, not consulted
    void* rows_node;          // the row matrix, when a subnode holds it
    uint32_t rows;
};

// Property contexts. A size query answers the value's size as stored and
// inflated (0 for an absent property); a read copies n bytes of the value
// and gives the count copied.
[[nodiscard]] int outlook_pc_open(outlook_pc_t** out, void* node, outlook_ltp_t* l);
void outlook_pc_free(outlook_pc_t* pc, outlook_ltp_t* l);
[[nodiscard]] int outlook_pc_prop_size(outlook_pc_t* pc, uint16_t id, uint64_t* stored, uint64_t* inflated,
                                       outlook_ltp_t* l);
[[nodiscard]] int outlook_pc_prop_read(outlook_pc_t* pc, uint16_t id, uint8_t* out, uint64_t n, uint64_t* count,
                                       outlook_ltp_t* l);
// The subnode NID holding a variable-size value; ARCERR_BAD_FORMAT for a
// fixed-size, heap or absent one.
[[nodiscard]] int outlook_pc_prop_nid(outlook_pc_t* pc, uint16_t id, uint32_t* nid, outlook_ltp_t* l);

// Table contexts: the row count is a field; cells are found by property id.
[[nodiscard]] int outlook_tc_open(outlook_tc_t** out, void* node, outlook_ltp_t* l);
void outlook_tc_free(outlook_tc_t* tc, outlook_ltp_t* l);
[[nodiscard]] int outlook_tc_cell_size(outlook_tc_t* tc, uint32_t row, uint16_t id, uint64_t* size, outlook_ltp_t* l);
[[nodiscard]] int outlook_tc_cell_read(outlook_tc_t* tc, uint32_t row, uint16_t id, uint8_t* out, uint64_t n,
                                       uint64_t* count, outlook_ltp_t* l);
// The column cells of id are read from; null when there is none.
const outlook_tc_column_t* outlook_tc_column(outlook_tc_t* tc, uint16_t id, outlook_ltp_t* l);

// Keys of the in-memory maps: u64 values in host memory, compared unsigned.
int outlook_key_cmp(const void* node_key, const void* sought_key, void* arg, host_ctx_t* ctx);
[[nodiscard]] uint64_t* outlook_key_new(uint64_t key, host_ctx_t* ctx);
