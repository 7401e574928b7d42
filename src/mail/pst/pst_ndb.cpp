// The node database of a store with 512-byte pages.
//
//   HEADER      "!BDN" at 0, wVer u16 at 10. ANSI (512 bytes): NBT BREF at
//               184, BBT BREF at 192 (BID u32, offset u32), bCryptMethod at
//               461. Unicode (564 bytes): NBT BREF at 216, BBT BREF at 232
//               (u64 each), bCryptMethod at 513. Its CRCs
//               (mail/outlook/outlook_crc.h) hold before any field is used.
//   BTPAGE      512 bytes: entries in the first 496 (ANSI) or 488 (Unicode)
//               bytes, then cEnt, cEntMax, cbEnt, cLevel (u8 each). Trailer:
//               ANSI ptype, ptypeRepeat, wSig u16 at 500, BID u32 at 504,
//               dwCRC u32 at 508 over bytes 0..499; Unicode the same from
//               496 with dwCRC at 500 over bytes 0..495 and BID u64 at 504.
//               Leaf NBTENTRY: NID, data BID, subnode BID, parent NID.
//               Leaf BBTENTRY: BID, offset, cb u16, cRef u16.
//               Inner BTENTRY: key, BID, offset.
//   block       cb data bytes, padding, trailer (12 bytes ANSI: cb, wSig,
//               BID u32, CRC; 16 Unicode: cb, wSig, CRC, BID u64) ending a
//               64-byte-aligned slot; the CRC covers the cb bytes as stored
//               (before decoding). Bit 1 of a BID marks an internal block
//               (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK), which is never encoded.
//   XBLOCK      btype, cLevel 1, cEnt u16, lcbTotal u32, cEnt data BIDs;
//   XXBLOCK     the same with cLevel 2, listing XBLOCKs.
//   SLBLOCK     btype, cLevel 0, cEnt u16 (+4 padding in Unicode), entries
//               NID, data BID, subnode BID; SIBLOCK (cLevel 1): NID, BID of
//               an SLBLOCK.
#include <cstring>

#include "core/fuzz_mode.h"
#include "core/input.h"
#include "mail/pst/pst_probe.h"
#include "mail/outlook/outlook_crc.h"
#include "mail/outlook/outlook_map.h"
#include "mail/pst/pst.h"
#include "mail/pst/pst_crypt.h"
#include "util/byte_view.h"

int pst_signature_at(const uint8_t* p, uint64_t rem) { return rem >= 4 && std::memcmp(p, "!BDN", 4) == 0; }

namespace {

constexpr uint32_t kPage = 512;
constexpr uint32_t kAnsiHeader = 512, kUnicodeHeader = 564;
constexpr uint32_t kMapCapacity = 64;
constexpr uint32_t kSubnodeRootCapacity = 1024;  // an ANSI SLBLOCK lists up to 681
constexpr uint32_t kSubnodeInnerCapacity = 512;
constexpr uint64_t kInternalBid = 2;  // the BID bit of a tree block, stored as it is

// A BID, NID-sized key or offset: u64 in Unicode stores, u32 in ANSI ones.
uint64_t take_id(ByteCursor& c, bool unicode) { return unicode ? c.u64le() : c.u32le(); }

// One B-tree page and, below an inner page, its children. level is the
// cLevel the page must have (its parent's minus one), or -1 for the root:
// the levels fall by one per page, so the recursion is at most 256 deep and a
// chain of pages cannot recurse once per page of the file.
[[nodiscard]] int load_page(pst_store_t* s, btree_node_t* parent, uint64_t bid, uint64_t offset, bool nbt, int level,
                            outlook_visited_t* visited) {
    host_ctx_t* ctx = s->ctx;
    if (outlook_visited_has(visited, offset)) return ARCERR_BAD_FORMAT;
    int rc = outlook_visited_add(visited, offset, ctx);
    if (rc != ARCERR_OK) return rc;
    if ((!s->unicode && offset < kPage) || offset == 0) return ARCERR_BAD_FORMAT;
    uint8_t page[kPage];
    if (!arc_read_exact(s->file, offset, page, kPage, ctx)) return ARCERR_READ;
    ByteCursor tail(page, kPage);
    tail.seek(504);
    const uint64_t trailer_bid = take_id(tail, s->unicode);
    const uint32_t covered = s->unicode ? 496 : 500;  // the page before its trailer's CRC
    tail.seek(s->unicode ? 500 : 508);
    const uint32_t page_crc = tail.u32le();
    tail.seek(s->unicode ? 488 : 496);
    const uint32_t c_ent = tail.u8();
    tail.skip(1);  // cEntMax
    const uint32_t cb_ent = tail.u8(), c_level = tail.u8();
    if (!tail.ok()) return ARCERR_READ;
    if (outlook_crc(page, covered) != page_crc) {
        if (!arc_fuzz_past_checks) return ARCERR_BAD_DATA;
        ++s->damaged;  // the fuzz build reads the page on (core/fuzz_mode.h)
    }
    if (trailer_bid != bid) return ARCERR_BAD_FORMAT;
    // Entry fields may reach into byte 495 in both forms; past it is damage.
    constexpr uint32_t kFieldsEnd = 496;
    if (level >= 0 && c_level != static_cast<uint32_t>(level)) return ARCERR_BAD_FORMAT;
    for (uint32_t i = 0; i < c_ent; ++i) {
        ByteCursor e(page, kFieldsEnd);
        e.seek(static_cast<uint64_t>(i) * cb_ent);
        if (c_level == 0) {
            if (nbt) {
                pst_nbt_entry_t v{};
                v.nid = take_id(e, s->unicode);
                v.bid_data = take_id(e, s->unicode);
                v.bid_sub = take_id(e, s->unicode);
                v.parent = e.u32le();
                if (!e.ok()) return ARCERR_BAD_FORMAT;
                rc = outlook_map_add_entry(parent, v.nid, v, ctx);
            } else {
                pst_bbt_entry_t v{};
                v.bid = take_id(e, s->unicode);
                v.offset = take_id(e, s->unicode);
                v.cb = static_cast<uint16_t>(e.u16le());
                v.refs = static_cast<uint16_t>(e.u16le());
                if (!e.ok()) return ARCERR_BAD_FORMAT;
                rc = outlook_map_add_entry(parent, v.bid, v, ctx);
            }
            if (rc != ARCERR_OK) return rc;
            continue;
        }
        const uint64_t key = take_id(e, s->unicode), child_bid = take_id(e, s->unicode);
        const uint64_t child_offset = take_id(e, s->unicode);
        if (!e.ok()) return ARCERR_BAD_FORMAT;
        btree_node_t* inner = nullptr;
        rc = outlook_map_add_inner(parent, key, kMapCapacity, &inner, ctx);
        if (rc != ARCERR_OK) return rc;
        if (child_offset == offset) return ARCERR_BAD_FORMAT;
        rc = load_page(s, inner, child_bid, child_offset, nbt, static_cast<int>(c_level) - 1, visited);
        if (rc != ARCERR_OK) return rc;
    }
    return ARCERR_OK;
}

[[nodiscard]] int load_tree(pst_store_t* s, btree_node_t** root, uint64_t bid, uint64_t offset, bool nbt,
                            outlook_visited_t* visited) {
    *root = outlook_map_root(kMapCapacity, s->ctx);
    if (!*root) return ARCERR_NO_MEMORY;
    return load_page(s, *root, bid, offset, nbt, -1, visited);
}

[[nodiscard]] int append_block(pst_store_t* s, pst_node_t* node, uint64_t bid) {
    pst_block_ref_t ref{};
    ref.bid = bid & ~1ull;
    uint16_t refs = 0;
    int rc = pst_bbt_lookup(s, ref.bid, &ref.offset, &ref.cb, &refs);
    if (rc != ARCERR_OK) return rc;
    rc = outlook_grow_blocks(&node->blocks, node->block_count, &node->block_capacity, 1, s->ctx);
    if (rc != ARCERR_OK) return rc;
    node->blocks[node->block_count++] = ref;
    return ARCERR_OK;
}

struct Block {
    uint64_t offset = 0;
    uint32_t cb = 0;
    uint8_t data[PST_BLOCK_MAX];
};

// Looks an internal block up, checks it against the visited set and reads it.
[[nodiscard]] int read_tree_block(pst_store_t* s, uint64_t bid, outlook_visited_t* visited, Block* b,
                                  bool* read_failed = nullptr) {
    uint16_t cb = 0, refs = 0;
    bid &= ~1ull;
    if (pst_bbt_lookup(s, bid, &b->offset, &cb, &refs) != ARCERR_OK) return ARCERR_BAD_FORMAT;
    if (visited) {
        if (outlook_visited_has(visited, b->offset)) return ARCERR_BAD_FORMAT;
        const int rc = outlook_visited_add(visited, b->offset, s->ctx);
        if (rc != ARCERR_OK) return rc;
    }
    b->cb = cb;
    const int rc = pst_read_block(s, bid, b->offset, b->data, cb);
    // A block that fails its CRC was read: it is damage, which no caller
    // passes over as a block it could not read.
    if (rc != ARCERR_OK && rc != ARCERR_BAD_DATA && read_failed) *read_failed = true;
    return rc;
}

// The head of an XBLOCK or XXBLOCK (btype, cLevel, cEnt, lcbTotal), with
// the cursor left on its BIDs, all of which the block holds.
struct TreeHead {
    uint32_t level = 0, count = 0, total = 0;
};

[[nodiscard]] int tree_head(bool unicode, ByteCursor& c, TreeHead* out) {
    c.skip(1);  // btype
    out->level = c.u8();
    out->count = c.u16le();
    out->total = c.u32le();
    if (!c.ok() || static_cast<uint64_t>(out->count) * (unicode ? 8 : 4) > c.remaining()) return ARCERR_BAD_FORMAT;
    return ARCERR_OK;
}

// A data tree: an XBLOCK lists data blocks; an XXBLOCK lists XBLOCKs and
// nothing deeper, so a chain of tree blocks cannot recurse.
[[nodiscard]] int load_data(pst_store_t* s, pst_node_t* node, uint64_t bid) {
    Block* top = static_cast<Block*>(host_malloc(sizeof(Block), s->ctx));
    if (!top) return ARCERR_NO_MEMORY;
    outlook_visited_t visited{};
    int rc = read_tree_block(s, bid, nullptr, top);
    const bool u = s->unicode != 0;
    ByteCursor c(top->data, rc == ARCERR_OK ? top->cb : 0);
    TreeHead head;
    if (rc == ARCERR_OK) rc = tree_head(u, c, &head);
    if (rc == ARCERR_OK && head.level == 1) {
        rc = outlook_grow_blocks(&node->blocks, node->block_count, &node->block_capacity, head.count, s->ctx);
        for (uint32_t i = 0; rc == ARCERR_OK && i < head.count; ++i) rc = append_block(s, node, take_id(c, u));
    } else if (rc == ARCERR_OK) {
        Block* child = static_cast<Block*>(host_malloc(sizeof(Block), s->ctx));
        if (!child) rc = ARCERR_NO_MEMORY;
        if (rc == ARCERR_OK) rc = outlook_visited_add(&visited, top->offset, s->ctx);
        for (uint32_t i = 0; rc == ARCERR_OK && i < head.count; ++i) {
            rc = read_tree_block(s, take_id(c, u), &visited, child);
            ByteCursor cc(child->data, rc == ARCERR_OK ? child->cb : 0);
            TreeHead inner;
            if (rc == ARCERR_OK) rc = tree_head(u, cc, &inner);
            if (rc == ARCERR_OK && inner.level != 1) rc = ARCERR_BAD_FORMAT;
            if (rc == ARCERR_OK)
                rc = outlook_grow_blocks(&node->blocks, node->block_count, &node->block_capacity, inner.count, s->ctx);
            for (uint32_t j = 0; rc == ARCERR_OK && j < inner.count; ++j) rc = append_block(s, node, take_id(cc, u));
        }
        host_free(child, s->ctx);
    }
    if (rc == ARCERR_OK) node->size = head.total;
    outlook_visited_free(&visited, s->ctx);
    host_free(top, s->ctx);
    return rc;
}

// The head of an SLBLOCK or SIBLOCK: cLevel and cEnt, the cursor left on
// its entries (after 4 bytes of padding in Unicode). Both read as 0 from a
// block shorter than 4 bytes.
struct ListHead {
    uint32_t level = 0, count = 0;
};

ListHead list_head(const Block* b, bool unicode, ByteCursor& c) {
    ListHead h;
    if (b->cb < 4) return h;
    c.skip(1);  // btype
    h.level = c.u8();
    h.count = c.u16le();
    if (unicode) c.skip(4);
    return h;
}

// A subnode tree, loaded best effort: a block that cannot be read, a full map
// node or a bad entry stops the load and keeps what was added. A missing BID,
// a block met twice or an SIBLOCK listing anything but SLBLOCKs is damage.
[[nodiscard]] int load_subnodes(pst_store_t* s, btree_node_t* root, uint64_t bid) {
    host_ctx_t* ctx = s->ctx;
    Block* b = static_cast<Block*>(host_malloc(sizeof(Block), ctx));
    if (!b) return ARCERR_OK;
    outlook_visited_t visited{};
    const bool u = s->unicode != 0;
    const uint32_t head = u ? 8 : 4, w = u ? 8 : 4;
    // Leaves of one SLBLOCK under parent.
    auto sl_entries = [&](Block* blk, btree_node_t* parent) -> int {
        ByteCursor c(blk->data, blk->cb);
        const uint32_t count = list_head(blk, u, c).count;
        if (count == 0 || static_cast<uint64_t>(count) * 3 * w > blk->cb - 4u) return ARCERR_OK;
        if (head + static_cast<uint64_t>(count) * 3 * w > blk->cb) return ARCERR_OK;
        for (uint32_t i = 0; i < count; ++i) {
            pst_subnode_entry_t v{};
            v.nid = take_id(c, u);
            v.bid_data = take_id(c, u);
            v.bid_sub = take_id(c, u);
            if (!c.ok() || outlook_map_add_entry(parent, v.nid, v, ctx) != ARCERR_OK) return ARCERR_OK;
        }
        return ARCERR_OK;
    };
    bool read_failed = false;
    int rc = read_tree_block(s, bid, nullptr, b, &read_failed);
    if (read_failed) rc = ARCERR_OK, b->cb = 0;
    ByteCursor c(b->data, rc == ARCERR_OK ? b->cb : 0);
    const ListHead top = rc == ARCERR_OK ? list_head(b, u, c) : ListHead{};
    if (rc == ARCERR_OK && b->cb >= 4 && top.level == 0) {
        rc = sl_entries(b, root);
    } else if (rc == ARCERR_OK && b->cb >= 4) {
        const uint32_t count = top.count;
        Block* child = static_cast<Block*>(host_malloc(sizeof(Block), ctx));
        if (child && outlook_visited_add(&visited, b->offset, ctx) == ARCERR_OK &&
            head + static_cast<uint64_t>(count) * 2 * w <= b->cb) {
            for (uint32_t i = 0; rc == ARCERR_OK && i < count; ++i) {
                const uint64_t nid = take_id(c, u), sl_bid = take_id(c, u);
                btree_node_t* inner = nullptr;
                if (outlook_map_add_inner(root, nid, kSubnodeInnerCapacity, &inner, ctx) != ARCERR_OK) break;
                bool failed = false;
                rc = read_tree_block(s, sl_bid, &visited, child, &failed);
                if (failed) {
                    rc = ARCERR_OK;
                    break;
                }
                if (rc == ARCERR_OK) {
                    ByteCursor cc(child->data, child->cb);
                    if (list_head(child, u, cc).level != 0) rc = ARCERR_BAD_FORMAT;
                }
                if (rc == ARCERR_OK) rc = sl_entries(child, inner);
            }
        }
        host_free(child, ctx);
    }
    outlook_visited_free(&visited, ctx);
    host_free(b, ctx);
    return rc;
}

// The data of a node record from its data BID: a data tree, or one block.
[[nodiscard]] int node_data(pst_store_t* s, pst_node_t* node, uint64_t bid_data) {
    if (bid_data & kInternalBid) return load_data(s, node, bid_data);
    const int rc = append_block(s, node, bid_data);
    if (rc == ARCERR_OK) node->size = node->blocks[0].cb;
    return rc;
}

pst_node_t* node_new(uint64_t nid, host_ctx_t* ctx) {
    auto* node = static_cast<pst_node_t*>(host_calloc(1, sizeof(pst_node_t), ctx));
    if (node) {
        node->nid = nid;
        node->cached = PST_NO_BLOCK;
    }
    return node;
}

[[nodiscard]] int node_subnodes(pst_store_t* s, pst_node_t* node, uint64_t bid_sub) {
    if (bid_sub == 0) return ARCERR_OK;
    node->subnodes = outlook_map_root(kSubnodeRootCapacity, s->ctx);
    if (!node->subnodes) return ARCERR_NO_MEMORY;
    return load_subnodes(s, node->subnodes, bid_sub);
}

[[nodiscard]] int cache_block(pst_node_t* node, uint32_t i, pst_store_t* s) {
    if (node->cached == i) return ARCERR_OK;
    node->cached = PST_NO_BLOCK;
    if (i >= node->block_count) return ARCERR_BAD_FORMAT;
    const pst_block_ref_t& ref = node->blocks[i];
    const int rc = pst_read_block(s, ref.bid, ref.offset, node->cache, ref.cb);
    if (rc != ARCERR_OK) return rc;
    node->cached = i;
    node->cached_len = ref.cb;
    return ARCERR_OK;
}

}  // namespace

// -- the store ------------------------------------------------------------------------

int pst_read_header(pst_store_t** out, host_file_t* file, host_ctx_t* ctx) {
    *out = nullptr;
    auto* s = static_cast<pst_store_t*>(host_calloc(1, sizeof(pst_store_t), ctx));
    if (!s) return ARCERR_NO_MEMORY;
    s->file = file;
    s->ctx = ctx;
    InputView in(file, ctx);
    ByteCursor h = in.at(0, kUnicodeHeader);
    const ByteCursor whole = h;
    const uint64_t got = h.remaining();
    int rc = ARCERR_OK;
    if (got < 16) {
        rc = ARCERR_READ;
    } else if (!pst_signature_at(h.peek(4), 4)) {
        rc = ARCERR_UNSUPPORTED_VERSION;
    } else {
        h.seek(10);
        s->wver = static_cast<uint16_t>(h.u16le());
        if (s->wver == 14 || s->wver == 15) {
            if (got < kAnsiHeader) rc = ARCERR_READ;
            h.seek(184);
            s->nbt_bid = h.u32le();
            s->nbt_offset = h.u32le();
            s->bbt_bid = h.u32le();
            s->bbt_offset = h.u32le();
            h.seek(461);
            s->crypt = static_cast<uint8_t>(h.u8());
        } else if (s->wver == 21 || s->wver == 23) {
            if (got < kUnicodeHeader) rc = ARCERR_READ;
            s->unicode = 1;
            h.seek(216);
            s->nbt_bid = h.u64le();
            s->nbt_offset = h.u64le();
            h.seek(232);
            s->bbt_bid = h.u64le();
            s->bbt_offset = h.u64le();
            h.seek(513);
            s->crypt = static_cast<uint8_t>(h.u8());
        } else {
            rc = ARCERR_UNSUPPORTED_VERSION;
        }
        // A header cut short is a read failure, whatever its fields held.
        if (rc == ARCERR_OK && !h.ok()) rc = ARCERR_READ;
        if (rc == ARCERR_OK && !outlook_header_crcs_hold(whole, s->unicode)) {
            if (!arc_fuzz_past_checks) rc = ARCERR_HEADER_CRC;
            else ++s->damaged;  // the fuzz build reads the trees on (core/fuzz_mode.h)
        }
    }
    s->ltp = pst_ltp(s);
    if (rc == ARCERR_OK) {
        outlook_visited_t visited{};
        rc = load_tree(s, &s->nbt, s->nbt_bid, s->nbt_offset, true, &visited);
        if (rc == ARCERR_OK) rc = load_tree(s, &s->bbt, s->bbt_bid, s->bbt_offset, false, &visited);
        outlook_visited_free(&visited, ctx);
    }
    if (rc != ARCERR_OK) {
        pst_free_store(s);
        return rc;
    }
    *out = s;
    return ARCERR_OK;
}

void pst_free_store(pst_store_t* s) {
    if (!s) return;
    outlook_map_free(s->nbt, s->ctx);
    outlook_map_free(s->bbt, s->ctx);
    host_free(s, s->ctx);
}

int pst_nbt_lookup(pst_store_t* s, uint64_t nid, uint64_t* bid_data, uint64_t* bid_sub, uint64_t* parent) {
    if (!s) return ARCERR_BAD_HANDLE;
    auto* e = static_cast<pst_nbt_entry_t*>(outlook_map_find(s->nbt, nid, s->ctx));
    if (!e) return ARCERR_BAD_FORMAT;
    if (bid_data) *bid_data = e->bid_data;
    if (bid_sub) *bid_sub = e->bid_sub;
    if (parent) *parent = e->parent;
    return ARCERR_OK;
}

int pst_bbt_lookup(pst_store_t* s, uint64_t bid, uint64_t* offset, uint16_t* cb, uint16_t* refs) {
    if (!s) return ARCERR_BAD_HANDLE;
    auto* e = static_cast<pst_bbt_entry_t*>(outlook_map_find(s->bbt, bid, s->ctx));
    if (!e) return ARCERR_BAD_FORMAT;
    if (offset) *offset = e->offset;
    if (cb) *cb = e->cb;
    if (refs) *refs = e->refs;
    return ARCERR_OK;
}

int pst_walk_start(pst_store_t* s, uint64_t nid) {
    s->cursor = btree_find_node(s->nbt, &nid, outlook_key_cmp, nullptr, s->ctx);
    return s->cursor ? ARCERR_OK : ARCERR_BAD_FORMAT;
}

uint64_t pst_nbt_next(pst_store_t* s) {
    if (!s->cursor) return 0;
    const uint64_t nid = *static_cast<const uint64_t*>(btree_key(s->cursor)) & 0xFFFFFFFFu;
    s->cursor = btree_next(s->cursor);
    return nid;
}

int pst_read_block(pst_store_t* s, uint64_t bid, uint64_t offset, uint8_t* buf, uint32_t cb) {
    if (cb > PST_BLOCK_MAX) return ARCERR_BAD_FORMAT;
    if (offset < (s->unicode ? 564u : 512u)) return ARCERR_BAD_FORMAT;
    if (cb == 0) return ARCERR_NO_MEMORY;
    const uint32_t trailer = s->unicode ? 16 : 12;
    const uint32_t slot = (cb + trailer + 63) / 64 * 64;
    uint8_t raw[PST_BLOCK_MAX + 64];
    if (!arc_read_exact(s->file, offset, raw, slot, s->ctx)) return ARCERR_READ;
    // The trailer: cb, wSig, then the CRC and the BID in Unicode, the BID and
    // the CRC in ANSI.
    ByteCursor t(raw + slot - trailer, trailer);
    const uint32_t trailer_cb = t.u16le();
    t.skip(2);  // wSig
    const uint32_t crc_first = s->unicode ? t.u32le() : 0;
    const uint64_t trailer_bid = take_id(t, s->unicode);
    const uint32_t crc = s->unicode ? crc_first : t.u32le();
    if (trailer_bid != bid) return ARCERR_BAD_FORMAT;
    if (trailer_cb != cb || outlook_crc(raw, cb) != crc) {
        ++s->damaged;
        if ((bid & kInternalBid) && !arc_fuzz_past_checks) return ARCERR_BAD_DATA;
    }
    memcpy(buf, raw, cb);
    if (!(bid & kInternalBid)) {
        if (s->crypt == 1)
            pst_decode_permute(buf, cb);
        else if (s->crypt == 2)
            pst_decode_cyclic(buf, cb, static_cast<uint32_t>(bid));
    }
    return ARCERR_OK;
}

// -- nodes ----------------------------------------------------------------------------

int pst_node_open(pst_node_t** out, uint64_t nid, pst_store_t* s) {
    *out = nullptr;
    uint64_t bid_data = 0, bid_sub = 0, parent = 0;
    int rc = pst_nbt_lookup(s, nid, &bid_data, &bid_sub, &parent);
    if (rc != ARCERR_OK) return rc;
    pst_node_t* node = node_new(nid, s->ctx);
    if (!node) return ARCERR_NO_MEMORY;
    node->parent = parent;
    rc = node_data(s, node, bid_data);
    if (rc == ARCERR_OK) rc = node_subnodes(s, node, bid_sub);
    if (rc != ARCERR_OK) {
        pst_node_free(node, s);
        return rc;
    }
    *out = node;
    return ARCERR_OK;
}

pst_node_t* pst_subnode_open(pst_node_t* node, uint64_t nid, pst_store_t* s) {
    if (!node || !node->subnodes || !s) return nullptr;
    auto* e = static_cast<pst_subnode_entry_t*>(outlook_map_find(node->subnodes, nid, s->ctx));
    if (!e) return nullptr;
    pst_node_t* sub = node_new(nid, s->ctx);
    if (!sub) return nullptr;
    sub->is_subnode = 1;
    int rc = node_data(s, sub, e->bid_data);
    if (rc == ARCERR_OK) rc = node_subnodes(s, sub, e->bid_sub);
    if (rc != ARCERR_OK) {
        pst_node_free(sub, s);
        return nullptr;
    }
    return sub;
}

void pst_node_free(pst_node_t* node, pst_store_t* s) {
    if (!node) return;
    outlook_map_free(node->subnodes, s->ctx);
    host_free(node->blocks, s->ctx);
    host_free(node, s->ctx);
}

int pst_node_read(pst_node_t* node, uint8_t* out, uint64_t offset, uint64_t n, pst_store_t* s) {
    if (!node || !s || (n && !out)) return ARCERR_BAD_HANDLE;
    const uint32_t per = pst_block_data_max(s);
    uint64_t index = offset / per;
    uint64_t inside = offset % per;
    if (index >= node->block_count) return ARCERR_BAD_FORMAT;
    int rc = cache_block(node, static_cast<uint32_t>(index), s);
    if (rc != ARCERR_OK || n == 0) return rc;
    while (true) {
        if (inside > node->cached_len) return ARCERR_BAD_FORMAT;
        const uint64_t here = node->cached_len - inside;
        if (n <= here) {
            memcpy(out, node->cache + inside, n);
            return ARCERR_OK;
        }
        memcpy(out, node->cache + inside, here);
        out += here;
        n -= here;
        inside = 0;
        if (++index >= node->block_count) return ARCERR_BAD_FORMAT;
        rc = cache_block(node, static_cast<uint32_t>(index), s);
        if (rc != ARCERR_OK) return rc;
    }
}

int pst_node_read_in_block(pst_node_t* node, uint8_t* out, uint32_t block, uint64_t offset, uint64_t n,
                           pst_store_t* s) {
    if (!node || !s || (n && !out)) return ARCERR_BAD_HANDLE;
    if (block >= node->block_count) return ARCERR_BAD_FORMAT;
    const uint32_t cb = node->blocks[block].cb;
    if (offset > cb || n > cb - offset) return ARCERR_BAD_FORMAT;
    const int rc = cache_block(node, block, s);
    if (rc != ARCERR_OK) return rc;
    if (n) memcpy(out, node->cache + offset, n);
    return ARCERR_OK;
}
