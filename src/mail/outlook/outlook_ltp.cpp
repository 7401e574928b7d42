// The heap, BTH, property and table context layer of both Outlook store
// families (see outlook_ltp.h for the layouts). Where the two readers take
// damage differently, the branch says which does what.
#include "mail/outlook/outlook_ltp.h"

#include <cstring>

#include "mail/outlook/outlook_map.h"
#include "util/byte_view.h"

namespace {

constexpr uint32_t kBthCapacity = 512;
constexpr uint32_t kHeapSig = 0xEC;  // bSig of an HNHDR
constexpr uint32_t kPcSig = 0xBC;    // bClientSig of a property context
constexpr uint32_t kTcSig = 0x7C;    // bClientSig of a table context
constexpr uint32_t kBthType = 0xB5;  // bType of a BTHHEADER
constexpr uint32_t kTcInfoHead = 22;  // TCINFO up to its first TCOLDESC
constexpr uint32_t kTcColumn = 8;     // one TCOLDESC
constexpr uint32_t kCellMax = 256;    // cbData is a byte

bool is_hid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

// The size of a fixed-size property type, 0 for the others.
uint32_t fixed_size(uint32_t type) {
    switch (type) {
        case OUTLOOK_PT_SHORT: return 2;
        case OUTLOOK_PT_LONG:
        case OUTLOOK_PT_FLOAT:
        case OUTLOOK_PT_ERROR: return 4;
        case OUTLOOK_PT_DOUBLE:
        case OUTLOOK_PT_CURRENCY:
        case OUTLOOK_PT_APPTIME:
        case OUTLOOK_PT_I8:
        case OUTLOOK_PT_SYSTIME: return 8;
        case OUTLOOK_PT_BOOLEAN: return 1;
        case OUTLOOK_PT_CLSID: return 16;
        default: return 0;
    }
}

// The size of a fixed type whose value a PC record holds in place.
uint32_t inline_size(uint32_t type) {
    const bool in_place = type == OUTLOOK_PT_SHORT || type == OUTLOOK_PT_LONG || type == OUTLOOK_PT_FLOAT ||
                          type == OUTLOOK_PT_ERROR || type == OUTLOOK_PT_BOOLEAN;
    return in_place ? fixed_size(type) : 0;
}

// The size of a fixed type a table cell holds in place: all but a CLSID,
// which the cell names on the heap.
uint32_t cell_size(uint32_t type) { return type == OUTLOOK_PT_CLSID ? 0 : fixed_size(type); }

void bbuf_release(void* p, host_ctx_t* ctx) { bbuf_free(static_cast<bbuf_t*>(p), ctx); }
void key_release(void* p, host_ctx_t* ctx) { host_free(p, ctx); }

void bth_free(btree_node_t* map, host_ctx_t* ctx) {
    if (map) btree_destroy(map, bbuf_release, key_release, ctx);
}

[[nodiscard]] int node_read(outlook_ltp_t* l, void* node, uint32_t block, uint64_t offset, uint64_t n, uint8_t* out) {
    return l->ops->read(l->store, node, block, offset, n, out);
}

// -- heap-on-node ----------------------------------------------------------------------

struct HnHeader {
    uint32_t client = 0, root = 0;
};

// bClientSig and hidUserRoot; both 0 when bSig is wrong or unreadable.
HnHeader hn_header(outlook_ltp_t* l, void* node) {
    uint8_t b[8];
    if (node_read(l, node, 0, 0, sizeof b, b) != ARCERR_OK) return {};
    ByteCursor c(b, sizeof b);
    c.skip(2);  // ibHnpm
    const uint32_t sig = c.u8(), client = c.u8(), root = c.u32le();
    if (sig != kHeapSig) return {};
    return {client, root};
}

// Where item hid starts in its block and, asked for, where it ends.
[[nodiscard]] int item_range(outlook_ltp_t* l, void* node, uint32_t hid, uint32_t* start, uint32_t* end) {
    if (!is_hid(hid) || (hid >> 16) >= l->ops->blocks(node)) return ARCERR_BAD_FORMAT;
    const uint32_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
    uint8_t b[4];
    int rc = node_read(l, node, block, 0, 2, b);
    if (rc != ARCERR_OK) return rc;
    ByteCursor hnpm(b, 2);
    const uint64_t at = hnpm.u16le() + 4ull + 2ull * ((index - 1) & 0x7FF);
    const uint32_t n = end ? 4 : 2;
    rc = node_read(l, node, block, at, n, b);
    if (rc != ARCERR_OK) return rc;
    ByteCursor offsets(b, n);
    *start = offsets.u16le();
    if (!end) return ARCERR_OK;
    *end = offsets.u16le();
    return *end < *start ? ARCERR_BAD_FORMAT : ARCERR_OK;
}

[[nodiscard]] int item_size(outlook_ltp_t* l, void* node, uint32_t hid, uint32_t* size) {
    uint32_t start = 0, end = 0;
    *size = 0;
    const int rc = item_range(l, node, hid, &start, &end);
    if (rc == ARCERR_OK) *size = end - start;
    // Best effort: an item that cannot be sized is empty.
    return l->rules.best_effort && outlook_may_pass_over(l->ctx) ? ARCERR_OK : rc;
}

// Copies n bytes from the start of item hid. The two readers answer their
// own codes here: best effort, a bad HID or map is a bad format and a read
// failure passes up; strict, the map's failures pass up (its end checked too)
// and a read failure is damage.
[[nodiscard]] int read_item(outlook_ltp_t* l, void* node, uint32_t hid, uint8_t* out, uint64_t n) {
    const bool best_effort = l->rules.best_effort;
    uint32_t start = 0, end = 0;
    int rc = item_range(l, node, hid, &start, best_effort ? nullptr : &end);
    if (rc != ARCERR_OK) return best_effort ? ARCERR_BAD_FORMAT : rc;
    rc = node_read(l, node, hid >> 16, start, n, out);
    return rc != ARCERR_OK && !best_effort ? ARCERR_BAD_FORMAT : rc;
}

// -- BTH -------------------------------------------------------------------------------

struct BthLoad {
    outlook_ltp_t* l;
    void* node;
    uint32_t cb_key, cb_ent;
    // HIDs loaded: an index naming one child twice would multiply the work.
    outlook_visited_t seen;
};

// A record's key. Only the best-effort reader meets widths other than 2 and
// 4: a key of 8 bytes is read whole, one of any other width passed over,
// the previous key standing.
uint64_t read_key(ByteCursor& c, uint32_t cb_key, uint64_t previous) {
    switch (cb_key) {
        case 8: return c.u64le();
        case 4: return c.u32le();
        case 2: return c.u16le();
        default: c.skip(cb_key); return previous;
    }
}

// A map node for one record: an inner node for an index record, else a leaf
// holding a copy of the record's data; null without memory.
btree_node_t* record_node(BthLoad& ld, uint64_t key, const uint8_t* data, bool index) {
    host_ctx_t* ctx = ld.l->ctx;
    uint64_t* k = outlook_key_new(key, ctx);
    if (!k) return nullptr;
    btree_node_t* n = nullptr;
    if (index) {
        n = btree_node_create(k, kBthCapacity, ctx);
    } else {
        bbuf_t* value = ld.cb_ent ? bbuf_create(ld.cb_ent, ctx) : bbuf_create_empty(ctx);
        if (value && ld.cb_ent) bbuf_write(value, 0, data, ld.cb_ent);
        n = value ? btree_leaf_create(k, value, ctx) : nullptr;
        if (!n) bbuf_free(value, ctx);
    }
    if (!n) host_free(k, ctx);
    return n;
}

// One level of a BTH: the records of item hid under parent, and below each
// index record its child's level. Whole records only: a tail shorter than a
// record is left alone.
[[nodiscard]] int bth_level(BthLoad& ld, btree_node_t* parent, uint32_t hid, uint32_t levels) {
    outlook_ltp_t* l = ld.l;
    const bool best_effort = l->rules.best_effort;
    if (outlook_visited_has(&ld.seen, hid)) return ARCERR_BAD_FORMAT;
    int rc = outlook_visited_add(&ld.seen, hid, l->ctx);
    if (rc != ARCERR_OK) return rc;
    uint32_t size = 0;
    rc = item_size(l, ld.node, hid, &size);
    if (rc != ARCERR_OK) return rc;
    if (size == 0) return ARCERR_BAD_FORMAT;
    auto* item = static_cast<uint8_t*>(host_malloc(size, l->ctx));
    if (!item) return ARCERR_NO_MEMORY;
    rc = read_item(l, ld.node, hid, item, size);
    if (rc != ARCERR_OK && best_effort && outlook_may_pass_over(l->ctx)) rc = ARCERR_OK, size = 0;  // loads nothing
    if (rc == ARCERR_OK && !best_effort && ld.cb_key != 2 && ld.cb_key != 4) rc = ARCERR_BAD_FORMAT;
    const bool index = levels > 0;
    const uint32_t rec = index ? ld.cb_key + 4 : ld.cb_key + ld.cb_ent;
    ByteCursor c(item, size);
    uint64_t key = 0;
    while (rc == ARCERR_OK && rec > 0 && c.remaining() >= rec) {
        key = read_key(c, ld.cb_key, key);
        const uint32_t child = index ? c.u32le() : 0;
        const uint8_t* data = index ? nullptr : c.view(ld.cb_ent);
        btree_node_t* n = record_node(ld, key, data, index);
        if (!n) {
            rc = ARCERR_NO_MEMORY;
            break;
        }
        if (btree_add_child(nullptr, parent, n, outlook_key_cmp, nullptr, l->ctx) != 0) {
            // A full map node: best effort keeps what it has.
            btree_destroy(n, bbuf_release, key_release, l->ctx);
            if (!best_effort) rc = ARCERR_BAD_FORMAT;
            break;
        }
        if (index) rc = bth_level(ld, n, child, levels - 1);
    }
    host_free(item, l->ctx);
    return rc;
}

[[nodiscard]] int bth_open(btree_node_t** out, void* node, uint32_t hid, outlook_ltp_t* l) {
    *out = nullptr;
    uint8_t h[8];
    int rc = read_item(l, node, hid, h, sizeof h);
    if (rc != ARCERR_OK) return rc;
    ByteCursor c(h, sizeof h);
    const uint32_t type = c.u8(), cb_key = c.u8(), cb_ent = c.u8(), levels = c.u8();
    const uint32_t hid_root = c.u32le();
    if (type != kBthType) return ARCERR_BAD_FORMAT;
    btree_node_t* root = outlook_map_root(kBthCapacity, l->ctx);
    if (!root) return ARCERR_NO_MEMORY;
    BthLoad ld{l, node, cb_key, cb_ent, {}};
    rc = bth_level(ld, root, hid_root, levels);
    outlook_visited_free(&ld.seen, l->ctx);
    if (rc != ARCERR_OK) {
        bth_free(root, l->ctx);
        return rc;
    }
    *out = root;
    return ARCERR_OK;
}

// -- values named by an HNID -----------------------------------------------------------

// The size of the value an HNID of node names: none (0), a heap item or a
// subnode.
[[nodiscard]] int hnid_sizes(outlook_ltp_t* l, void* node, uint32_t hnid, uint64_t* stored, uint64_t* inflated) {
    *stored = *inflated = 0;
    if (hnid == 0) return ARCERR_OK;
    if (is_hid(hnid)) {
        uint32_t size = 0;
        const int rc = item_size(l, node, hnid, &size);
        *stored = *inflated = size;
        return rc;
    }
    void* sub = nullptr;
    const int rc = l->ops->sub_open(l->store, node, hnid, &sub);
    if (rc != ARCERR_OK) return rc;
    l->ops->sizes(sub, stored, inflated);
    l->ops->sub_free(l->store, sub);
    return ARCERR_OK;
}

// Copies n bytes of the value an HNID of node names: a heap item (a non-zero
// HID), else the subnode.
[[nodiscard]] int hnid_read(outlook_ltp_t* l, void* node, uint32_t hnid, uint8_t* out, uint64_t n, uint64_t* count) {
    if (hnid != 0 && is_hid(hnid)) {
        const int rc = read_item(l, node, hnid, out, n);
        if (rc == ARCERR_OK) *count = n;
        return rc;
    }
    void* sub = nullptr;
    if (l->ops->sub_open(l->store, node, hnid, &sub) != ARCERR_OK) return ARCERR_BAD_FORMAT;
    const int rc = l->ops->read_data(l->store, sub, out, n, count);
    l->ops->sub_free(l->store, sub);
    return rc;
}

// -- property context ------------------------------------------------------------------

// A property's record: whether present, its type and value. A record too
// short to hold them is absent to the best-effort reader, damage to the other.
[[nodiscard]] int pc_record(outlook_pc_t* pc, uint16_t id, bool* present, uint32_t* type, uint32_t* value,
                            outlook_ltp_t* l) {
    auto* rec = static_cast<bbuf_t*>(outlook_map_find(pc->map, id, l->ctx));
    *present = false;
    if (!rec) return ARCERR_OK;
    uint8_t b[6];
    bbuf_read(rec, 0, b, sizeof b);
    if (bbuf_error(rec)) return l->rules.best_effort ? ARCERR_OK : ARCERR_BAD_FORMAT;
    ByteCursor c(b, sizeof b);
    *type = c.u16le();
    *value = c.u32le();
    *present = true;
    return ARCERR_OK;
}

}  // namespace

int outlook_key_cmp(const void* node_key, const void* sought_key, void*, host_ctx_t*) {
    const uint64_t a = *static_cast<const uint64_t*>(node_key), b = *static_cast<const uint64_t*>(sought_key);
    return a < b ? 1 : a == b ? 0 : -1;
}

uint64_t* outlook_key_new(uint64_t key, host_ctx_t* ctx) {
    auto* k = static_cast<uint64_t*>(host_malloc(sizeof(uint64_t), ctx));
    if (k) *k = key;
    return k;
}

int outlook_pc_open(outlook_pc_t** out, void* node, outlook_ltp_t* l) {
    *out = nullptr;
    const HnHeader hn = hn_header(l, node);
    if (hn.client != kPcSig || hn.root == 0) return ARCERR_BAD_FORMAT;
    auto* pc = static_cast<outlook_pc_t*>(host_calloc(1, sizeof(outlook_pc_t), l->ctx));
    if (!pc) return ARCERR_NO_MEMORY;
    pc->node = node;
    const int rc = bth_open(&pc->map, node, hn.root, l);
    if (rc != ARCERR_OK) {
        host_free(pc, l->ctx);
        return rc;
    }
    *out = pc;
    return ARCERR_OK;
}

void outlook_pc_free(outlook_pc_t* pc, outlook_ltp_t* l) {
    if (!pc) return;
    bth_free(pc->map, l->ctx);
    host_free(pc, l->ctx);
}

int outlook_pc_prop_size(outlook_pc_t* pc, uint16_t id, uint64_t* stored, uint64_t* inflated, outlook_ltp_t* l) {
    *stored = *inflated = 0;
    bool present = false;
    uint32_t type = 0, value = 0;
    const int rc = pc_record(pc, id, &present, &type, &value, l);
    if (rc != ARCERR_OK || !present) return rc;
    if (const uint32_t fixed = fixed_size(type)) {
        *stored = *inflated = fixed;
        return ARCERR_OK;
    }
    return hnid_sizes(l, pc->node, value, stored, inflated);
}

int outlook_pc_prop_read(outlook_pc_t* pc, uint16_t id, uint8_t* out, uint64_t n, uint64_t* count, outlook_ltp_t* l) {
    *count = 0;
    bool present = false;
    uint32_t type = 0, value = 0;
    int rc = pc_record(pc, id, &present, &type, &value, l);
    if (rc != ARCERR_OK) return rc;
    if (!present) return ARCERR_BAD_FORMAT;
    if (const uint32_t size = inline_size(type)) {
        if (n < size) return ARCERR_BAD_FORMAT;
        const uint8_t v[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        memcpy(out, v, size);
        *count = size;
        return ARCERR_OK;
    }
    if (fixed_size(type)) {
        rc = read_item(l, pc->node, value, out, n);
        if (rc == ARCERR_OK) *count = n;
        return rc;
    }
    return hnid_read(l, pc->node, value, out, n, count);
}

int outlook_pc_prop_nid(outlook_pc_t* pc, uint16_t id, uint32_t* nid, outlook_ltp_t* l) {
    *nid = 0;
    bool present = false;
    uint32_t type = 0, value = 0;
    const int rc = pc_record(pc, id, &present, &type, &value, l);
    if (rc != ARCERR_OK || !present || fixed_size(type) || is_hid(value)) return ARCERR_BAD_FORMAT;
    *nid = value;
    return ARCERR_OK;
}

// -- table context ---------------------------------------------------------------------

namespace {

// TCINFO and its column descriptors from an item of size bytes (at least
// the head).
[[nodiscard]] int tc_parse(outlook_tc_t* tc, const uint8_t* info, uint32_t size, host_ctx_t* ctx) {
    ByteCursor c(info, size);
    tc->btype = static_cast<uint8_t>(c.u8());
    tc->ccols = static_cast<uint8_t>(c.u8());
    for (uint16_t& ib : tc->rgib) ib = static_cast<uint16_t>(c.u16le());
    tc->hid_row_index = c.u32le();
    tc->hnid_rows = c.u32le();
    if (!c.ok() || tc->rgib[3] == 0 || kTcInfoHead + static_cast<uint64_t>(kTcColumn) * tc->ccols > size)
        return ARCERR_BAD_FORMAT;
    if (tc->ccols == 0) return ARCERR_OK;
    tc->columns = static_cast<outlook_tc_column_t*>(host_calloc(tc->ccols, sizeof(outlook_tc_column_t), ctx));
    if (!tc->columns) return ARCERR_NO_MEMORY;
    c.seek(kTcInfoHead);
    for (uint32_t i = 0; i < tc->ccols; ++i) {
        const uint32_t type = c.u16le(), id = c.u16le(), ib_data = c.u16le(), cb_data = c.u8(), ibit = c.u8();
        tc->columns[i] = {static_cast<uint16_t>(type), static_cast<uint16_t>(id), static_cast<uint16_t>(ib_data),
                          static_cast<uint8_t>(cb_data), static_cast<uint8_t>(ibit)};
    }
    return c.ok() ? ARCERR_OK : ARCERR_BAD_FORMAT;
}

// The rows: a row matrix on the heap or in a subnode, counted by the
// inflated bytes (a compressed block's stored count says nothing of them).
[[nodiscard]] int tc_rows(outlook_tc_t* tc, outlook_ltp_t* l) {
    if (tc->hnid_rows == 0) return ARCERR_OK;
    const uint32_t bm = tc->rgib[3];
    if (is_hid(tc->hnid_rows)) {
        uint32_t matrix = 0;
        const int rc = item_size(l, tc->node, tc->hnid_rows, &matrix);
        tc->rows = matrix / bm;
        return rc;
    }
    const int rc = l->ops->sub_open(l->store, tc->node, tc->hnid_rows, &tc->rows_node);
    if (rc != ARCERR_OK) return rc;
    uint64_t stored = 0, inflated = 0;
    l->ops->sizes(tc->rows_node, &stored, &inflated);
    if (inflated / bm > UINT32_MAX) return ARCERR_BAD_FORMAT;
    tc->rows = static_cast<uint32_t>(inflated / bm);
    return ARCERR_OK;
}

// The bytes of row r's cell in col into cell (kCellMax bytes).
[[nodiscard]] int tc_cell_bytes(outlook_tc_t* tc, uint32_t r, const outlook_tc_column_t* col, uint8_t* cell,
                                outlook_ltp_t* l) {
    const uint32_t bm = tc->rgib[3];
    if (tc->hnid_rows != 0 && is_hid(tc->hnid_rows)) {
        // A heap matrix is read whole for every cell; the cell is at most 8 bytes.
        uint32_t size = 0;
        int rc = item_size(l, tc->node, tc->hnid_rows, &size);
        if (rc != ARCERR_OK) return rc;
        const uint32_t n = col->cb_data < 8 ? col->cb_data : 8;
        const uint64_t at = col->ib_data + static_cast<uint64_t>(r) * bm;
        if (size == 0 || at + n > size) return ARCERR_BAD_FORMAT;
        auto* matrix = static_cast<uint8_t*>(host_malloc(size, l->ctx));
        if (!matrix) return ARCERR_NO_MEMORY;
        rc = read_item(l, tc->node, tc->hnid_rows, matrix, size);
        if (rc == ARCERR_OK) memcpy(cell, matrix + at, n);
        host_free(matrix, l->ctx);
        return rc == ARCERR_OK ? ARCERR_OK : ARCERR_BAD_FORMAT;
    }
    if (!tc->rows_node) return ARCERR_BAD_FORMAT;
    // A row wider than a block's data fits no block. The best-effort reader
    // also takes a cell wider than 8 bytes for damage.
    const uint32_t per_block = l->rules.block_data / bm;
    if (per_block == 0 || (l->rules.best_effort && col->cb_data > 8)) return ARCERR_BAD_FORMAT;
    const uint64_t at = col->ib_data + static_cast<uint64_t>(r % per_block) * bm;
    return node_read(l, tc->rows_node, r / per_block, at, col->cb_data, cell);
}

// The HNID a variable-size cell holds: its first four bytes.
uint32_t cell_hnid(const uint8_t* cell) {
    ByteCursor c(cell, 4);
    return c.u32le();
}

}  // namespace

// Asked for a column it lacks, a best-effort table answers its first.
const outlook_tc_column_t* outlook_tc_column(outlook_tc_t* tc, uint16_t id, outlook_ltp_t* l) {
    for (uint32_t i = 0; i < tc->ccols; ++i)
        if (tc->columns[i].id == id) return &tc->columns[i];
    return l->rules.best_effort && tc->ccols ? &tc->columns[0] : nullptr;
}

int outlook_tc_open(outlook_tc_t** out, void* node, outlook_ltp_t* l) {
    *out = nullptr;
    const HnHeader hn = hn_header(l, node);
    if (hn.client != kTcSig || hn.root == 0) return ARCERR_BAD_FORMAT;
    uint32_t size = 0;
    int rc = item_size(l, node, hn.root, &size);
    if (rc != ARCERR_OK) return rc;
    if (size == 0) return ARCERR_BAD_FORMAT;
    auto* info = static_cast<uint8_t*>(host_malloc(size, l->ctx));
    if (!info) return ARCERR_NO_MEMORY;
    rc = read_item(l, node, hn.root, info, size);
    auto* tc = static_cast<outlook_tc_t*>(host_calloc(1, sizeof(outlook_tc_t), l->ctx));
    if (rc == ARCERR_OK && !tc) rc = ARCERR_NO_MEMORY;
    if (rc == ARCERR_OK) {
        tc->node = node;
        rc = size < kTcInfoHead ? ARCERR_BAD_FORMAT : tc_parse(tc, info, size, l->ctx);
    }
    host_free(info, l->ctx);
    if (rc == ARCERR_OK) rc = bth_open(&tc->row_index, node, tc->hid_row_index, l);
    if (rc == ARCERR_OK) rc = tc_rows(tc, l);
    if (rc != ARCERR_OK) {
        outlook_tc_free(tc, l);
        return rc;
    }
    *out = tc;
    return ARCERR_OK;
}

void outlook_tc_free(outlook_tc_t* tc, outlook_ltp_t* l) {
    if (!tc) return;
    host_free(tc->columns, l->ctx);
    bth_free(tc->row_index, l->ctx);
    if (tc->rows_node) l->ops->sub_free(l->store, tc->rows_node);
    host_free(tc, l->ctx);
}

int outlook_tc_cell_size(outlook_tc_t* tc, uint32_t row, uint16_t id, uint64_t* size, outlook_ltp_t* l) {
    *size = 0;
    const outlook_tc_column_t* col = outlook_tc_column(tc, id, l);
    if (!col) return ARCERR_BAD_FORMAT;
    if (fixed_size(col->type)) {
        *size = col->cb_data;
        return ARCERR_OK;
    }
    if (!l->rules.variable_cells) return ARCERR_UNSUPPORTED_SPECIAL;
    uint8_t cell[kCellMax] = {};
    const int rc = tc_cell_bytes(tc, row, col, cell, l);
    if (rc != ARCERR_OK) return rc;
    uint64_t inflated = 0;
    return hnid_sizes(l, tc->node, cell_hnid(cell), size, &inflated);
}

int outlook_tc_cell_read(outlook_tc_t* tc, uint32_t row, uint16_t id, uint8_t* out, uint64_t n, uint64_t* count,
                         outlook_ltp_t* l) {
    *count = 0;
    const outlook_tc_column_t* col = outlook_tc_column(tc, id, l);
    if (!col) return ARCERR_BAD_FORMAT;
    uint8_t cell[kCellMax] = {};
    const int rc = tc_cell_bytes(tc, row, col, cell, l);
    if (rc != ARCERR_OK) return rc;
    if (const uint32_t size = cell_size(col->type)) {
        if (n < size) return ARCERR_BAD_FORMAT;
        memcpy(out, cell, size);
        *count = size;
        return ARCERR_OK;
    }
    if (!l->rules.variable_cells) return ARCERR_UNSUPPORTED_SPECIAL;
    return hnid_read(l, tc->node, cell_hnid(cell), out, n, count);
}
