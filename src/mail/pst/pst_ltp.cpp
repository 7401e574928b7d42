// Heaps, B-trees on the heap, property and table contexts.
//
//   HNHDR       in block 0 of a node: ibHnpm u16, bSig 0xEC, bClientSig
//               (0xBC property context, 0x7C table context), hidUserRoot u32.
//   HNPAGEMAP   at ibHnpm of each heap block: cAlloc u16, cFree u16, then
//               the item offsets; item k runs from offset k-1 to offset k.
//   HID         hidIndex in bits 5..15 (1-based), block index in bits 16..31,
//               low 5 bits 0; an HNID with non-zero low bits is a subnode NID.
//   BTHHEADER   bType 0xB5, cbKey, cbEnt, bIdxLevels, hidRoot u32. Index
//               records: key, child HID u32; leaf records: key, cbEnt bytes.
//   PC          a BTH of 2-byte property ids to {type u16, value u32}.
//   TCINFO      bType, cCols, rgib[4] u16 (rgib[3] = row size), hidRowIndex
//               u32, hnidRows u32, hidIndex u32; TCOLDESC from 22, 8 bytes:
//               tag u32 (type low, id high), ibData u16, cbData u8, iBit u8.
#include <cstring>

#include "mail/pst/pst.h"
#include "util/byte_view.h"

namespace {

constexpr uint32_t kBthCapacity = 512;
constexpr uint32_t kHeapSig = 0xEC;  // bSig of an HNHDR
constexpr uint32_t kBthType = 0xB5;  // bType of a BTHHEADER

bool is_hid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

// The byte size of a fixed-size property type, 0 for the others.
uint32_t fixed_size(uint32_t type) {
    switch (type) {
        case PST_PT_SHORT: return 2;
        case PST_PT_LONG:
        case PST_PT_FLOAT:
        case PST_PT_ERROR: return 4;
        case PST_PT_DOUBLE:
        case PST_PT_CURRENCY:
        case PST_PT_APPTIME:
        case PST_PT_I8:
        case PST_PT_SYSTIME: return 8;
        case PST_PT_BOOLEAN: return 1;
        case PST_PT_CLSID: return 16;
        default: return 0;
    }
}

// Fixed types whose value lies inline in the record or cell.
bool inline_type(uint32_t type) {
    return type == PST_PT_SHORT || type == PST_PT_LONG || type == PST_PT_FLOAT || type == PST_PT_ERROR ||
           type == PST_PT_BOOLEAN;
}

void bbuf_release(void* p, host_ctx_t* ctx) { bbuf_free(static_cast<bbuf_t*>(p), ctx); }
void key_release(void* p, host_ctx_t* ctx) { host_free(p, ctx); }

// Where item hid starts in its block, and where it ends.
int item_range(pst_node_t* node, uint32_t hid, uint32_t* start, uint32_t* end, pst_store_t* s) {
    if (!is_hid(hid) || (hid >> 16) >= node->block_count) return PST_BAD_ARGUMENT;
    const uint32_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
    uint8_t b[2];
    int rc = pst_node_read_in_block(node, b, block, 0, sizeof b, s);
    if (rc != PST_OK) return rc;
    ByteCursor hnpm(b, sizeof b);
    const uint64_t at = hnpm.u16le() + 4ull + 2ull * ((index - 1) & 0x7FF);
    uint8_t se[4];
    const uint32_t n = end ? 4 : 2;
    rc = pst_node_read_in_block(node, se, block, at, n, s);
    if (rc != PST_OK) return rc;
    ByteCursor offsets(se, n);
    *start = offsets.u16le();
    if (end) *end = offsets.u16le();
    return PST_OK;
}

struct BthLoad {
    pst_store_t* s;
    pst_node_t* node;
    uint32_t cb_key, cb_ent;
    pst_visited_t* seen;  // HIDs loaded: an index naming one child twice would multiply the work
};

// A record's key; a key of any other width is passed over and the previous
// one stands.
uint64_t read_key(ByteCursor& c, uint32_t cb_key, uint64_t previous) {
    switch (cb_key) {
        case 8: return c.u64le();
        case 4: return c.u32le();
        case 2: return c.u16le();
        default: c.skip(cb_key); return previous;
    }
}

// One level of a BTH; quiet on the damage the heap may hold, but a HID met
// twice, a zero-size item or no memory ends the load.
int bth_level(BthLoad& ld, btree_node_t* parent, uint32_t hid, uint32_t levels) {
    host_ctx_t* ctx = ld.s->ctx;
    if (pst_visited_contains(ld.seen, hid)) return PST_BAD_FORMAT;
    int rc = pst_visited_add(ld.seen, hid, ctx);
    if (rc != PST_OK) return rc;
    const uint32_t size = pst_hn_item_size(ld.node, hid, ld.s);
    if (size == 0) return PST_BAD_FORMAT;
    auto* item = static_cast<uint8_t*>(host_malloc(size, ctx));
    if (!item) return PST_NO_MEMORY;
    if (pst_hn_read_item(ld.node, hid, item, size, ld.s) != PST_OK) {
        host_free(item, ctx);
        return PST_OK;
    }
    uint64_t key = 0;
    rc = PST_OK;
    // Whole records only: a tail shorter than a record is left alone.
    ByteCursor c(item, size);
    if (levels > 0) {
        const uint32_t rec = ld.cb_key + 4;
        while (c.remaining() >= rec) {
            key = read_key(c, ld.cb_key, key);
            const uint32_t child = c.u32le();
            uint64_t* k = pst_key_new(key, ctx);
            btree_node_t* inner = k ? btree_node_create(k, kBthCapacity, ctx) : nullptr;
            if (!inner) {
                host_free(k, ctx);
                rc = PST_NO_MEMORY;
                break;
            }
            if (btree_add_child(nullptr, parent, inner, pst_key_cmp, nullptr, ctx) != 0) {
                btree_destroy(inner, bbuf_release, key_release, ctx);
                break;
            }
            rc = bth_level(ld, inner, child, levels - 1);
            if (rc != PST_OK) break;
        }
    } else if (ld.cb_key + ld.cb_ent > 0) {
        const uint32_t rec = ld.cb_key + ld.cb_ent;
        while (c.remaining() >= rec) {
            key = read_key(c, ld.cb_key, key);
            const uint8_t* data = c.view(ld.cb_ent);
            bbuf_t* value = ld.cb_ent ? bbuf_create(ld.cb_ent, ctx) : bbuf_create_empty(ctx);
            uint64_t* k = value ? pst_key_new(key, ctx) : nullptr;
            btree_node_t* leaf = k ? btree_leaf_create(k, value, ctx) : nullptr;
            if (!leaf) {
                host_free(k, ctx);
                bbuf_free(value, ctx);
                rc = PST_NO_MEMORY;
                break;
            }
            if (ld.cb_ent) bbuf_write(value, 0, data, ld.cb_ent);
            if (btree_add_child(nullptr, parent, leaf, pst_key_cmp, nullptr, ctx) != 0) {
                btree_destroy(leaf, bbuf_release, key_release, ctx);
                break;
            }
        }
    }
    host_free(item, ctx);
    return rc;
}

// A property's record: its type and its value; false when absent.
bool pc_record(pst_pc_t* pc, uint16_t id, uint32_t* type, uint32_t* value, pst_store_t* s) {
    if (!pc) return false;
    bbuf_t* rec = pst_bth_find(pc->map, id, s->ctx);
    if (!rec) return false;
    uint8_t b[6];
    bbuf_read(rec, 0, b, sizeof b);
    if (bbuf_error(rec)) return false;
    ByteCursor c(b, sizeof b);
    *type = c.u16le();
    *value = c.u32le();
    return true;
}

// The size of the value an HNID names in node: 0, a heap item or a subnode.
uint64_t hnid_size(pst_node_t* node, uint32_t hnid, pst_store_t* s) {
    if (hnid == 0) return 0;
    if (is_hid(hnid)) return pst_hn_item_size(node, hnid, s);
    pst_node_t* sub = pst_subnode_open(node, hnid, s);
    const uint64_t size = pst_node_size(sub);
    pst_node_free(sub, s);
    return size;
}

// Reads n bytes of the value an HNID names: a heap item (when a non-zero
// HID), else the subnode.
int hnid_read(pst_node_t* node, uint32_t hnid, uint8_t* out, uint64_t n, pst_store_t* s) {
    if (hnid != 0 && is_hid(hnid)) return pst_hn_read_item(node, hnid, out, n, s);
    pst_node_t* sub = pst_subnode_open(node, hnid, s);
    if (!sub) return PST_BAD_FORMAT;
    const int rc = pst_node_read(sub, out, 0, n, s);
    pst_node_free(sub, s);
    return rc;
}

// The HNID a variable-size cell holds: its first four bytes.
uint32_t cell_hnid(const uint8_t (&cell)[8]) {
    ByteCursor c(cell, sizeof cell);
    return c.u32le();
}

const pst_tc_column_t* tc_column(pst_tc_t* tc, uint16_t id) {
    if (!tc || tc->ccols == 0) return nullptr;
    for (uint32_t i = 0; i < tc->ccols; ++i)
        if (tc->columns[i].id == id) return &tc->columns[i];
    return &tc->columns[0];  // no match reads the first column
}

// Reads cell bytes of row r into cell (at most 8); the count through *got.
int tc_cell_bytes(pst_tc_t* tc, uint32_t r, const pst_tc_column_t* col, uint8_t* cell, uint32_t* got, pst_store_t* s) {
    const uint32_t bm = tc->rgib[3];
    if (tc->hnid_rows == 0) return PST_BAD_FORMAT;
    if (is_hid(tc->hnid_rows)) {
        const uint32_t size = pst_hn_item_size(tc->node, tc->hnid_rows, s);
        const uint32_t n = col->cb_data < 8 ? col->cb_data : 8;
        const uint64_t at = col->ib_data + static_cast<uint64_t>(r) * bm;
        if (size == 0 || at + n > size) return PST_BAD_FORMAT;
        auto* matrix = static_cast<uint8_t*>(host_malloc(size, s->ctx));
        if (!matrix) return PST_NO_MEMORY;
        const int rc = pst_hn_read_item(tc->node, tc->hnid_rows, matrix, size, s);
        if (rc == PST_OK) memcpy(cell, matrix + at, n);
        host_free(matrix, s->ctx);
        *got = n;
        return rc == PST_OK ? PST_OK : PST_BAD_FORMAT;
    }
    if (!tc->rows_node) return PST_BAD_FORMAT;
    // A row larger than a block's data fits no block.
    const uint32_t per_block = pst_block_data_max(s) / bm;
    if (per_block == 0 || col->cb_data > 8) return PST_BAD_FORMAT;
    const uint32_t block = r / per_block;
    const uint64_t at = col->ib_data + static_cast<uint64_t>(r % per_block) * bm;
    const int rc = pst_node_read_in_block(tc->rows_node, cell, block, at, col->cb_data, s);
    if (rc != PST_OK) return rc == PST_BAD_ARGUMENT ? PST_BAD_FORMAT : rc;
    *got = col->cb_data;
    return PST_OK;
}

}  // namespace

void pst_bth_map_free(btree_node_t* map, host_ctx_t* ctx) {
    if (map) btree_destroy(map, bbuf_release, key_release, ctx);
}

// -- heap-on-node --------------------------------------------------------------------

uint32_t pst_hn_client_sig(pst_node_t* node, pst_store_t* s) {
    uint8_t b[2];
    if (!node || pst_node_read_in_block(node, b, 0, 2, sizeof b, s) != PST_OK) return 0;
    ByteCursor c(b, sizeof b);
    const uint32_t sig = c.u8(), client = c.u8();
    return sig == kHeapSig ? client : 0;
}

uint32_t pst_hn_user_root(pst_node_t* node, pst_store_t* s) {
    uint8_t b[8];
    if (!node || pst_node_read_in_block(node, b, 0, 0, sizeof b, s) != PST_OK) return 0;
    ByteCursor c(b, sizeof b);
    c.skip(2);  // ibHnpm
    const uint32_t sig = c.u8();
    c.skip(1);  // bClientSig
    const uint32_t root = c.u32le();
    return sig == kHeapSig ? root : 0;
}

uint32_t pst_hn_item_size(pst_node_t* node, uint32_t hid, pst_store_t* s) {
    uint32_t start = 0, end = 0;
    if (!node || item_range(node, hid, &start, &end, s) != PST_OK || end < start) return 0;
    return end - start;
}

int pst_hn_read_item(pst_node_t* node, uint32_t hid, uint8_t* out, uint64_t n, pst_store_t* s) {
    if (!node) return PST_BAD_ARGUMENT;
    uint32_t start = 0;
    int rc = item_range(node, hid, &start, nullptr, s);
    if (rc != PST_OK) return PST_BAD_ARGUMENT;
    rc = pst_node_read_in_block(node, out, hid >> 16, start, n, s);
    return rc == PST_BAD_ARGUMENT ? PST_BAD_FORMAT : rc;
}

// -- BTH -------------------------------------------------------------------------------

int pst_bth_open(btree_node_t** out, pst_node_t* node, uint32_t hid, pst_store_t* s) {
    if (!out || !node || !s) return PST_BAD_ARGUMENT;
    *out = nullptr;
    uint8_t h[8];
    int rc = pst_hn_read_item(node, hid, h, sizeof h, s);
    if (rc != PST_OK) return rc;
    ByteCursor c(h, sizeof h);
    const uint32_t type = c.u8(), cb_key = c.u8(), cb_ent = c.u8(), levels = c.u8();
    const uint32_t hid_root = c.u32le();
    if (type != kBthType) return PST_BAD_FORMAT;
    uint64_t* k = pst_key_new(0, s->ctx);
    btree_node_t* root = k ? btree_node_create(k, kBthCapacity, s->ctx) : nullptr;
    if (!root) {
        host_free(k, s->ctx);
        return PST_NO_MEMORY;
    }
    BthLoad ld{s, node, cb_key, cb_ent, pst_visited_create(s->ctx)};
    rc = ld.seen ? bth_level(ld, root, hid_root, levels) : PST_NO_MEMORY;
    pst_visited_free(ld.seen, s->ctx);
    if (rc != PST_OK) {
        pst_bth_map_free(root, s->ctx);
        return rc;
    }
    *out = root;
    return PST_OK;
}

bbuf_t* pst_bth_find(btree_node_t* map, uint64_t key, host_ctx_t* ctx) {
    return static_cast<bbuf_t*>(btree_find(map, &key, pst_key_cmp, nullptr, ctx));
}

// -- property context ------------------------------------------------------------------

int pst_pc_open(pst_pc_t** out, pst_node_t* node, pst_store_t* s) {
    if (!out || !node || !s) return PST_BAD_ARGUMENT;
    *out = nullptr;
    const uint32_t root = pst_hn_user_root(node, s);
    if (pst_hn_client_sig(node, s) != 0xBC || root == 0) return PST_BAD_FORMAT;
    auto* pc = static_cast<pst_pc_t*>(host_calloc(1, sizeof(pst_pc_t), s->ctx));
    if (!pc) return PST_NO_MEMORY;
    pc->node = node;
    const int rc = pst_bth_open(&pc->map, node, root, s);
    if (rc != PST_OK) {
        host_free(pc, s->ctx);
        return rc;
    }
    *out = pc;
    return PST_OK;
}

void pst_pc_free(pst_pc_t* pc, pst_store_t* s) {
    if (!pc) return;
    pst_bth_map_free(pc->map, s->ctx);
    host_free(pc, s->ctx);
}

uint64_t pst_pc_prop_size(pst_pc_t* pc, uint16_t id, pst_store_t* s) {
    uint32_t type = 0, value = 0;
    if (!pc_record(pc, id, &type, &value, s)) return 0;
    const uint32_t fixed = fixed_size(type);
    if (fixed) return fixed;
    return hnid_size(pc->node, value, s);
}

int pst_pc_prop_read(pst_pc_t* pc, uint16_t id, uint8_t* out, uint64_t n, pst_store_t* s) {
    uint32_t type = 0, value = 0;
    if (!pc_record(pc, id, &type, &value, s)) return PST_BAD_FORMAT;
    if (inline_type(type)) {
        const uint32_t size = fixed_size(type);
        uint8_t v[4];
        v[0] = static_cast<uint8_t>(value);
        v[1] = static_cast<uint8_t>(value >> 8);
        v[2] = static_cast<uint8_t>(value >> 16);
        v[3] = static_cast<uint8_t>(value >> 24);
        if (n < size) return PST_BAD_FORMAT;
        memcpy(out, v, size);
        return PST_OK;
    }
    if (fixed_size(type)) return pst_hn_read_item(pc->node, value, out, n, s);
    return hnid_read(pc->node, value, out, n, s);
}

uint32_t pst_pc_prop_nid(pst_pc_t* pc, uint16_t id, pst_store_t* s) {
    uint32_t type = 0, value = 0;
    if (!pc_record(pc, id, &type, &value, s) || fixed_size(type) || is_hid(value)) return 0;
    return value;
}

uint32_t pst_pc_prop_type(pst_pc_t* pc, uint16_t id, pst_store_t* s) {
    uint32_t type = 0, value = 0;
    return pc_record(pc, id, &type, &value, s) ? type : 1;
}

// -- table context ---------------------------------------------------------------------

int pst_tc_open(pst_tc_t** out, pst_node_t* node, pst_store_t* s) {
    if (!out || !node || !s) return PST_BAD_ARGUMENT;
    *out = nullptr;
    host_ctx_t* ctx = s->ctx;
    const uint32_t root = pst_hn_user_root(node, s);
    if (pst_hn_client_sig(node, s) != 0x7C || root == 0) return PST_BAD_FORMAT;
    const uint32_t size = pst_hn_item_size(node, root, s);
    if (size <= 14) return PST_BAD_FORMAT;
    auto* info = static_cast<uint8_t*>(host_malloc(size, ctx));
    if (!info) return PST_NO_MEMORY;
    int rc = pst_hn_read_item(node, root, info, size, s);
    auto* tc = static_cast<pst_tc_t*>(host_calloc(1, sizeof(pst_tc_t), ctx));
    if (rc == PST_OK && !tc) rc = PST_NO_MEMORY;
    // The item is larger than 14 bytes, so everything up to hnidRows is there.
    ByteCursor c(info, size);
    if (rc == PST_OK) {
        tc->node = node;
        tc->btype = static_cast<uint8_t>(c.u8());
        tc->ccols = static_cast<uint8_t>(c.u8());
        for (uint16_t& ib : tc->rgib) ib = static_cast<uint16_t>(c.u16le());
        tc->hid_row_index = c.u32le();
        // hnidRows ends at 18: a 15- to 17-byte item holds only part of it.
        uint8_t rows[4] = {0, 0, 0, 0};
        c.bytes(rows, c.remaining() < sizeof rows ? c.remaining() : sizeof rows);
        ByteCursor hnid(rows, sizeof rows);
        tc->hnid_rows = hnid.u32le();
        if (!c.ok() || tc->rgib[3] == 0 || 8ull * tc->ccols + 21 >= size) rc = PST_BAD_FORMAT;
    }
    if (rc == PST_OK && tc->ccols) {
        tc->columns = static_cast<pst_tc_column_t*>(host_calloc(tc->ccols, sizeof(pst_tc_column_t), ctx));
        if (!tc->columns) rc = PST_NO_MEMORY;
        // TCOLDESCs from 22; the size check above keeps them inside the item.
        c.seek(22);
        for (uint32_t i = 0; rc == PST_OK && i < tc->ccols; ++i) {
            const uint32_t tag = c.u32le(), ib_data = c.u16le(), cb_data = c.u8(), ibit = c.u8();
            tc->columns[i] = {static_cast<uint16_t>(tag), static_cast<uint16_t>(tag >> 16),
                              static_cast<uint16_t>(ib_data), static_cast<uint8_t>(cb_data),
                              static_cast<uint8_t>(ibit)};
        }
        if (rc == PST_OK && !c.ok()) rc = PST_BAD_FORMAT;
    }
    host_free(info, ctx);
    if (rc == PST_OK) rc = pst_bth_open(&tc->row_index, node, tc->hid_row_index, s);
    if (rc == PST_OK && tc->hnid_rows != 0) {
        if (is_hid(tc->hnid_rows)) {
            tc->rows = pst_hn_item_size(node, tc->hnid_rows, s) / tc->rgib[3];
        } else {
            tc->rows_node = pst_subnode_open(node, tc->hnid_rows, s);
            if (!tc->rows_node) rc = PST_BAD_FORMAT;
            else if (tc->rows_node->size / tc->rgib[3] > UINT32_MAX) rc = PST_BAD_FORMAT;
            else tc->rows = static_cast<uint32_t>(tc->rows_node->size / tc->rgib[3]);
        }
    }
    if (rc != PST_OK) {
        pst_tc_free(tc, s);
        return rc;
    }
    *out = tc;
    return PST_OK;
}

void pst_tc_free(pst_tc_t* tc, pst_store_t* s) {
    if (!tc) return;
    host_free(tc->columns, s->ctx);
    pst_bth_map_free(tc->row_index, s->ctx);
    pst_node_free(tc->rows_node, s);
    host_free(tc, s->ctx);
}

uint32_t pst_tc_column_type(pst_tc_t* tc, uint16_t id) {
    const pst_tc_column_t* col = tc_column(tc, id);
    return col ? col->type : 1;
}

uint64_t pst_tc_cell_size(pst_tc_t* tc, uint32_t row, uint16_t id, pst_store_t* s) {
    const pst_tc_column_t* col = tc_column(tc, id);
    if (!col) return 0;
    if (fixed_size(col->type)) return col->cb_data;
    uint8_t cell[8] = {};
    uint32_t got = 0;
    if (tc_cell_bytes(tc, row, col, cell, &got, s) != PST_OK) return 0;
    return hnid_size(tc->node, cell_hnid(cell), s);
}

int pst_tc_cell_read(pst_tc_t* tc, uint32_t row, uint16_t id, uint8_t* out, uint64_t n, pst_store_t* s) {
    const pst_tc_column_t* col = tc_column(tc, id);
    if (!col) return PST_BAD_FORMAT;
    uint8_t cell[8] = {};
    uint32_t got = 0;
    const int rc = tc_cell_bytes(tc, row, col, cell, &got, s);
    if (rc != PST_OK) return rc;
    const uint32_t fixed = fixed_size(col->type);
    if (fixed && col->type != PST_PT_CLSID) {
        if (n < fixed) return PST_BAD_FORMAT;
        memcpy(out, cell, fixed);
        return PST_OK;
    }
    return hnid_read(tc->node, cell_hnid(cell), out, n, s);
}
