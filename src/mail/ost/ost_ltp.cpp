// Heaps, B-trees on the heap, property and table contexts of an offline
// store, read strictly: every failure is an error, and a variable-size table
// cell is OST_UNSUPPORTED (its message or attachment is skipped).
//
//   HNHDR      block 0: ibHnpm u16, bSig 0xEC, bClientSig (0xBC PC, 0x7C TC),
//              hidUserRoot u32; HNPAGEMAP at ibHnpm of each block: cAlloc,
//              cFree, then item offsets.
//   HID        block index in bits 16..31, item index in bits 5..15, low 5
//              bits 0; an HNID with non-zero low bits is a subnode NID.
//   BTHHEADER  bType 0xB5, cbKey (2 or 4 here), cbEnt, bIdxLevels, hidRoot.
//   TCINFO     bType, cCols, rgib[4] (rgib[3] the row size), hidRowIndex,
//              hnidRows, then 8-byte TCOLDESCs from 22: type u16, id u16,
//              ibData u16, cbData u8, iBit u8.
#include <cstring>

#include "mail/ost/ost.h"
#include "util/byte_view.h"

namespace {

constexpr uint32_t kBthCapacity = 512;
constexpr uint32_t kHeapSig = 0xEC;  // bSig of an HNHDR
constexpr uint32_t kBthType = 0xB5;  // bType of a BTHHEADER
constexpr uint32_t kBlockRows = 8176;  // the data bytes of a block the row matrix fills

bool is_hid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

uint32_t fixed_size(uint32_t type, bool clsid) {
    switch (type) {
        case 0x0002: return 2;                  // PT_SHORT
        case 0x0003: case 0x0004: case 0x000A: return 4;  // PT_LONG, PT_FLOAT, PT_ERROR
        case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: return 8;
        case 0x000B: return 1;                  // PT_BOOLEAN
        case 0x0048: return clsid ? 16 : 0;     // PT_CLSID
        default: return 0;
    }
}

void bbuf_release(void* p, host_ctx_t* ctx) { bbuf_free(static_cast<bbuf_t*>(p), ctx); }
void key_release(void* p, host_ctx_t* ctx) { host_free(p, ctx); }

int item_start(ost_node_t* node, uint32_t hid, uint32_t* start, uint32_t* end, ost_state_t* s) {
    if (!is_hid(hid) || (hid >> 16) >= node->block_count) return OST_BAD_FORMAT;
    const uint32_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
    uint8_t b[4];
    uint64_t got = 0;
    int rc = ost_node_read(node, block, b, 0, 2, &got, s);
    if (rc != OST_OK) return rc;
    ByteCursor hnpm(b, got);
    const uint64_t at = hnpm.u16le() + 4ull + 2ull * ((index - 1) & 0x7FF);
    rc = ost_node_read(node, block, b, at, 4, &got, s);
    if (rc != OST_OK) return rc;
    ByteCursor offsets(b, got);
    *start = offsets.u16le();
    *end = offsets.u16le();
    if (!hnpm.ok() || !offsets.ok()) return OST_BAD_FORMAT;
    return *end < *start ? OST_BAD_FORMAT : OST_OK;
}

struct BthLoad {
    ost_state_t* s;
    ost_node_t* node;
    uint32_t cb_key, cb_ent;
    uint32_t* seen;  // HIDs loaded; an index naming one child twice would multiply the work
    uint32_t seen_count, seen_capacity;
};

int seen_add(BthLoad& ld, uint32_t hid) {
    for (uint32_t i = 0; i < ld.seen_count; ++i)
        if (ld.seen[i] == hid) return OST_BAD_FORMAT;
    if (ld.seen_count == ld.seen_capacity) {
        const uint32_t cap = ld.seen_capacity ? ld.seen_capacity * 2 : 16;
        void* p = host_realloc(ld.seen, cap * sizeof(uint32_t), ld.seen_capacity * sizeof(uint32_t), ld.s->ctx);
        if (!p) return OST_NO_MEMORY;
        ld.seen = static_cast<uint32_t*>(p);
        ld.seen_capacity = cap;
    }
    ld.seen[ld.seen_count++] = hid;
    return OST_OK;
}

int bth_level(BthLoad& ld, btree_node_t* parent, uint32_t hid, uint32_t levels) {
    host_ctx_t* ctx = ld.s->ctx;
    int rc = seen_add(ld, hid);
    if (rc != OST_OK) return rc;
    uint32_t size = 0;
    rc = ost_hn_item_size(ld.node, hid, &size, ld.s);
    if (rc != OST_OK) return rc;
    if (size == 0) return OST_BAD_FORMAT;
    auto* item = static_cast<uint8_t*>(host_malloc(size, ctx));
    if (!item) return OST_NO_MEMORY;
    rc = ost_hn_read_item(ld.node, hid, item, size, ld.s);
    if (rc == OST_OK && ld.cb_key != 2 && ld.cb_key != 4) rc = OST_BAD_FORMAT;
    const uint32_t rec = levels > 0 ? ld.cb_key + 4 : ld.cb_key + ld.cb_ent;
    // Whole records only: a tail shorter than a record is left alone.
    ByteCursor c(item, size);
    while (rc == OST_OK && c.remaining() >= rec) {
        const uint32_t key = ld.cb_key == 4 ? c.u32le() : c.u16le();
        // An index record's child HID, or a leaf record's data.
        const uint32_t child = levels > 0 ? c.u32le() : 0;
        const uint8_t* data = levels > 0 ? nullptr : c.view(ld.cb_ent);
        auto* k = static_cast<uint32_t*>(host_malloc(sizeof(uint32_t), ctx));
        if (!k) {
            rc = OST_NO_MEMORY;
            break;
        }
        *k = key;
        btree_node_t* node = nullptr;
        bbuf_t* value = nullptr;
        if (levels > 0) {
            node = btree_node_create(k, kBthCapacity, ctx);
        } else {
            value = ld.cb_ent ? bbuf_create(ld.cb_ent, ctx) : bbuf_create_empty(ctx);
            if (value && ld.cb_ent) bbuf_write(value, 0, data, ld.cb_ent);
            node = value ? btree_leaf_create(k, value, ctx) : nullptr;
        }
        if (!node) {
            host_free(k, ctx);
            bbuf_free(value, ctx);
            rc = OST_NO_MEMORY;
            break;
        }
        if (btree_add_child(nullptr, parent, node, ost_key_cmp, nullptr, ctx) != 0) {
            btree_destroy(node, bbuf_release, key_release, ctx);
            rc = OST_BAD_FORMAT;
            break;
        }
        if (levels > 0) rc = bth_level(ld, node, child, levels - 1);
    }
    host_free(item, ctx);
    return rc;
}

int pc_record(ost_pc_t* pc, uint16_t id, bool* present, uint32_t* type, uint32_t* value, ost_state_t* s) {
    bbuf_t* rec = ost_bth_find(pc->map, id, s->ctx);
    *present = rec != nullptr;
    if (!rec) return OST_OK;
    uint8_t b[6];
    bbuf_read(rec, 0, b, sizeof b);
    if (bbuf_error(rec)) return OST_BAD_FORMAT;
    ByteCursor c(b, sizeof b);
    *type = c.u16le();
    *value = c.u32le();
    return OST_OK;
}

const ost_tc_column_t* tc_column(ost_tc_t* tc, uint16_t id) {
    for (uint32_t i = 0; i < tc->ccols; ++i)
        if (tc->columns[i].id == id) return &tc->columns[i];
    return nullptr;
}

}  // namespace

// -- heap-on-node -----------------------------------------------------------------------

// The HNHDR's first word (ibHnpm, bSig, bClientSig: the client's signature
// in its top byte), 0 when bSig is wrong or the node cannot be read.
uint32_t ost_hn_client_sig(ost_node_t* node, ost_state_t* s) {
    uint8_t b[4];
    uint64_t got = 0;
    if (!node || ost_node_read(node, 0, b, 0, sizeof b, &got, s) != OST_OK) return 0;
    ByteCursor c(b, got);
    const uint32_t word = c.u32le();
    return c.ok() && (word >> 16 & 0xFF) == kHeapSig ? word : 0;
}

uint32_t ost_hn_user_root(ost_node_t* node, ost_state_t* s) {
    uint8_t b[8];
    uint64_t got = 0;
    if (!node || ost_node_read(node, 0, b, 0, sizeof b, &got, s) != OST_OK) return 0;
    ByteCursor c(b, got);
    c.skip(2);  // ibHnpm
    const uint32_t sig = c.u8();
    c.skip(1);  // bClientSig
    const uint32_t root = c.u32le();
    return c.ok() && sig == kHeapSig ? root : 0;
}

int ost_hn_item_size(ost_node_t* node, uint32_t hid, uint32_t* size, ost_state_t* s) {
    uint32_t start = 0, end = 0;
    *size = 0;
    const int rc = item_start(node, hid, &start, &end, s);
    if (rc == OST_OK) *size = end - start;
    return rc;
}

int ost_hn_read_item(ost_node_t* node, uint32_t hid, uint8_t* out, uint64_t n, ost_state_t* s) {
    uint32_t start = 0, end = 0;
    int rc = item_start(node, hid, &start, &end, s);
    if (rc != OST_OK) return rc;
    uint64_t got = 0;
    rc = ost_node_read(node, hid >> 16, out, start, n, &got, s);
    if (rc != OST_OK || got != n) return OST_BAD_FORMAT;
    return OST_OK;
}

// -- BTH --------------------------------------------------------------------------------

int ost_bth_open(btree_node_t** out, ost_node_t* node, uint32_t hid, ost_state_t* s) {
    *out = nullptr;
    uint8_t h[8];
    int rc = ost_hn_read_item(node, hid, h, sizeof h, s);
    if (rc != OST_OK) return rc;
    ByteCursor c(h, sizeof h);
    const uint32_t type = c.u8(), cb_key = c.u8(), cb_ent = c.u8(), levels = c.u8();
    const uint32_t hid_root = c.u32le();
    if (type != kBthType) return OST_BAD_FORMAT;
    auto* k = static_cast<uint32_t*>(host_calloc(1, sizeof(uint32_t), s->ctx));
    btree_node_t* root = k ? btree_node_create(k, kBthCapacity, s->ctx) : nullptr;
    if (!root) {
        host_free(k, s->ctx);
        return OST_NO_MEMORY;
    }
    BthLoad ld{s, node, cb_key, cb_ent, nullptr, 0, 0};
    rc = bth_level(ld, root, hid_root, levels);
    host_free(ld.seen, s->ctx);
    if (rc != OST_OK) {
        btree_destroy(root, bbuf_release, key_release, s->ctx);
        return rc;
    }
    *out = root;
    return OST_OK;
}

bbuf_t* ost_bth_find(btree_node_t* map, uint32_t key, host_ctx_t* ctx) {
    return static_cast<bbuf_t*>(btree_find(map, &key, ost_key_cmp, nullptr, ctx));
}

// -- property context -----------------------------------------------------------------

int ost_pc_open(ost_pc_t** out, ost_node_t* node, ost_state_t* s) {
    *out = nullptr;
    const uint32_t root = ost_hn_user_root(node, s);
    if ((ost_hn_client_sig(node, s) >> 24) != 0xBC || root == 0) return OST_BAD_FORMAT;
    auto* pc = static_cast<ost_pc_t*>(host_calloc(1, sizeof(ost_pc_t), s->ctx));
    if (!pc) return OST_NO_MEMORY;
    pc->node = node;
    const int rc = ost_bth_open(&pc->map, node, root, s);
    if (rc != OST_OK) {
        host_free(pc, s->ctx);
        return rc;
    }
    *out = pc;
    return OST_OK;
}

void ost_pc_free(ost_pc_t* pc, ost_state_t* s) {
    if (!pc) return;
    if (pc->map) btree_destroy(pc->map, bbuf_release, key_release, s->ctx);
    host_free(pc, s->ctx);
}

int ost_pc_prop_size(ost_pc_t* pc, uint16_t id, uint64_t* stored, uint64_t* inflated, ost_state_t* s) {
    *stored = *inflated = 0;
    bool present = false;
    uint32_t type = 0, value = 0;
    int rc = pc_record(pc, id, &present, &type, &value, s);
    if (rc != OST_OK || !present) return rc;
    const uint32_t fixed = fixed_size(type, true);
    if (fixed) {
        *stored = *inflated = fixed;
        return OST_OK;
    }
    if (value == 0) return OST_OK;
    if (is_hid(value)) {
        uint32_t size = 0;
        rc = ost_hn_item_size(pc->node, value, &size, s);
        *stored = *inflated = size;
        return rc;
    }
    ost_node_t* sub = nullptr;
    rc = ost_subnode_open(pc->node, &sub, value, s);
    if (rc != OST_OK) return rc;
    *stored = sub->size;
    *inflated = sub->inflated;
    ost_node_free(sub, s);
    return OST_OK;
}

int ost_pc_prop_read(ost_pc_t* pc, uint16_t id, uint8_t* out, uint64_t n, uint64_t* count, ost_state_t* s) {
    *count = 0;
    bool present = false;
    uint32_t type = 0, value = 0;
    int rc = pc_record(pc, id, &present, &type, &value, s);
    if (rc != OST_OK) return rc;
    if (!present) return OST_BAD_FORMAT;
    const uint32_t inline_size = type == 0x0002 ? 2 : type == 0x000B ? 1 : (type == 0x0003 || type == 0x0004 || type == 0x000A) ? 4 : 0;
    if (inline_size) {
        if (n < inline_size) return OST_BAD_FORMAT;
        const uint8_t v[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        memcpy(out, v, inline_size);
        *count = inline_size;
        return OST_OK;
    }
    if (fixed_size(type, true) || (value != 0 && is_hid(value))) {
        rc = ost_hn_read_item(pc->node, value, out, n, s);
        if (rc == OST_OK) *count = n;
        return rc;
    }
    ost_node_t* sub = nullptr;
    rc = ost_subnode_open(pc->node, &sub, value, s);
    if (rc != OST_OK) return rc == OST_UNSUPPORTED ? rc : OST_BAD_FORMAT;
    rc = ost_node_read(sub, 0, out, 0, n, count, s);
    ost_node_free(sub, s);
    return rc;
}

int ost_pc_prop_nid(ost_pc_t* pc, uint16_t id, uint32_t* nid, ost_state_t* s) {
    *nid = 0;
    bool present = false;
    uint32_t type = 0, value = 0;
    const int rc = pc_record(pc, id, &present, &type, &value, s);
    if (rc != OST_OK || !present || fixed_size(type, true) || value == 0 || is_hid(value)) return OST_BAD_FORMAT;
    *nid = value;
    return OST_OK;
}

// -- table context ----------------------------------------------------------------------

int ost_tc_open(ost_tc_t** out, ost_node_t* node, ost_state_t* s) {
    *out = nullptr;
    host_ctx_t* ctx = s->ctx;
    const uint32_t root = ost_hn_user_root(node, s);
    if ((ost_hn_client_sig(node, s) >> 24) != 0x7C || root == 0) return OST_BAD_FORMAT;
    uint32_t size = 0;
    int rc = ost_hn_item_size(node, root, &size, s);
    if (rc != OST_OK) return rc;
    if (size == 0) return OST_BAD_FORMAT;
    auto* info = static_cast<uint8_t*>(host_malloc(size, ctx));
    if (!info) return OST_NO_MEMORY;
    rc = ost_hn_read_item(node, root, info, size, s);
    auto* tc = static_cast<ost_tc_t*>(host_calloc(1, sizeof(ost_tc_t), ctx));
    if (rc == OST_OK && !tc) rc = OST_NO_MEMORY;
    if (rc == OST_OK && size < 18) rc = OST_BAD_FORMAT;
    ByteCursor c(info, size);
    if (rc == OST_OK) {
        tc->node = node;
        tc->btype = static_cast<uint8_t>(c.u8());
        tc->ccols = static_cast<uint8_t>(c.u8());
        for (uint16_t& ib : tc->rgib) ib = static_cast<uint16_t>(c.u16le());
        tc->hid_row_index = c.u32le();
        tc->hnid_rows = c.u32le();
        if (!c.ok() || tc->rgib[3] == 0 || 22ull + 8ull * tc->ccols > size) rc = OST_BAD_FORMAT;
    }
    if (rc == OST_OK && tc->ccols) {
        tc->columns = static_cast<ost_tc_column_t*>(host_calloc(tc->ccols, sizeof(ost_tc_column_t), ctx));
        if (!tc->columns) rc = OST_NO_MEMORY;
        // TCOLDESCs from 22; the size check above keeps them inside the item.
        c.seek(22);
        for (uint32_t i = 0; rc == OST_OK && i < tc->ccols; ++i) {
            const uint32_t type = c.u16le(), id = c.u16le(), ib_data = c.u16le(), cb_data = c.u8(), ibit = c.u8();
            tc->columns[i] = {static_cast<uint16_t>(type), static_cast<uint16_t>(id), static_cast<uint16_t>(ib_data),
                              static_cast<uint8_t>(cb_data), static_cast<uint8_t>(ibit)};
        }
        if (rc == OST_OK && !c.ok()) rc = OST_BAD_FORMAT;
    }
    host_free(info, ctx);
    if (rc == OST_OK) rc = ost_bth_open(&tc->row_index, node, tc->hid_row_index, s);
    if (rc == OST_OK && tc->hnid_rows != 0) {
        if (is_hid(tc->hnid_rows)) {
            uint32_t matrix = 0;
            rc = ost_hn_item_size(node, tc->hnid_rows, &matrix, s);
            tc->rows = matrix / tc->rgib[3];
        } else {
            rc = ost_subnode_open(node, &tc->rows_node, tc->hnid_rows, s);
            // Rows count by the inflated bytes: a compressed matrix block's
            // stored count says nothing of the rows it holds.
            if (rc == OST_OK) {
                const uint64_t rows = tc->rows_node->inflated / tc->rgib[3];
                if (rows > UINT32_MAX) rc = OST_BAD_FORMAT;
                tc->rows = static_cast<uint32_t>(rows);
            }
        }
    }
    if (rc != OST_OK) {
        ost_tc_free(tc, s);
        return rc;
    }
    *out = tc;
    return OST_OK;
}

void ost_tc_free(ost_tc_t* tc, ost_state_t* s) {
    if (!tc) return;
    host_free(tc->columns, s->ctx);
    if (tc->row_index) btree_destroy(tc->row_index, bbuf_release, key_release, s->ctx);
    ost_node_free(tc->rows_node, s);
    host_free(tc, s->ctx);
}

int ost_tc_cell_size(ost_tc_t* tc, uint32_t, uint16_t id, uint32_t* size) {
    *size = 0;
    const ost_tc_column_t* col = tc_column(tc, id);
    if (!col) return OST_BAD_FORMAT;
    if (!fixed_size(col->type, true)) return OST_UNSUPPORTED;
    *size = col->cb_data;
    return OST_OK;
}

int ost_tc_cell_read(ost_tc_t* tc, uint32_t row, uint16_t id, uint8_t* out, uint32_t n, uint32_t* count, ost_state_t* s) {
    *count = 0;
    const ost_tc_column_t* col = tc_column(tc, id);
    if (!col) return OST_BAD_FORMAT;
    const uint32_t bm = tc->rgib[3];
    uint8_t cell[256] = {};
    int rc = OST_OK;
    if (tc->hnid_rows != 0 && is_hid(tc->hnid_rows)) {
        uint32_t size = 0;
        rc = ost_hn_item_size(tc->node, tc->hnid_rows, &size, s);
        if (rc != OST_OK) return rc;
        const uint32_t take = col->cb_data < 8 ? col->cb_data : 8;
        const uint64_t at = col->ib_data + static_cast<uint64_t>(row) * bm;
        if (size == 0 || at + take > size) return OST_BAD_FORMAT;
        auto* matrix = static_cast<uint8_t*>(host_malloc(size, s->ctx));
        if (!matrix) return OST_NO_MEMORY;
        rc = ost_hn_read_item(tc->node, tc->hnid_rows, matrix, size, s);
        if (rc == OST_OK) memcpy(cell, matrix + at, take);
        host_free(matrix, s->ctx);
        if (rc != OST_OK) return rc;
    } else {
        if (!tc->rows_node) return OST_BAD_FORMAT;
        // A row wider than a block's data fits no block.
        const uint32_t per_block = kBlockRows / bm;
        if (per_block == 0) return OST_BAD_FORMAT;
        uint64_t got = 0;
        rc = ost_node_read(tc->rows_node, row / per_block, cell, col->ib_data + static_cast<uint64_t>(row % per_block) * bm,
                           col->cb_data, &got, s);
        if (rc != OST_OK) return rc;
    }
    const uint32_t size = fixed_size(col->type, false);
    if (!size) return OST_UNSUPPORTED;
    if (n < size) return OST_BAD_FORMAT;
    memcpy(out, cell, size);
    *count = size;
    return OST_OK;
}
