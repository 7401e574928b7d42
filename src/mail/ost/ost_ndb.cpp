// The node database of an offline store with 4 KiB pages.
//
//   HEADER     wVer u16 at 10, wVerClient u16 at 12; NBT BREF: BID at 216
//              (its low 32 bits), offset u64 at 224; BBT BREF at 232 / 240.
//              Its CRCs (mail/outlook/outlook_crc.h) hold before a field
//              is used.
//   BTPAGE     4096 bytes: entries in bytes 0..4055, then cEnt u16,
//              cEntMax u16, cbEnt u8, cLevel u8. Trailer at 4072: ptype,
//              ptypeRepeat, wSig u16, dwCRC u32 over bytes 0..4071, BID u64.
//              BTENTRY: key u32 at 0, BID at 8, offset u64 at 16.
//              NBTENTRY: NID at 0, data BID at 8, subnode BID at 16, parent
//              NID at 24. BBTENTRY: BID at 0, offset u64 at 8, cb u16 at 16,
//              a u32 at 20. BIDs are used by their low 32 bits.
//   block      cb stored bytes at its offset: a zlib stream when they begin
//              78 9C, else the data itself; a 24-byte trailer ends its
//              512-byte-aligned slot: cb u16, wSig u16, dwCRC u32 over the
//              stored bytes, BID u64, then the inflated size and padding. XBLOCK (cLevel 1) and XXBLOCK
//              (cLevel 2): cEnt u16 at 2, lcbTotal u32 at 4, 8-byte BIDs
//              from 8. SLBLOCK (cLevel 0): 24-byte entries {NID, data BID,
//              subnode BID} from 8; SIBLOCK: 16-byte {NID, BID of an SLBLOCK}.

#include <cstring>

#include "codecs/zlib_pump.h"
#include "core/fuzz_mode.h"
#include "core/input.h"
#include "core/pump_drive.h"
#include "core/pump_errors.h"
#include "mail/ost/ost.h"
#include "mail/outlook/outlook_crc.h"
#include "mail/outlook/outlook_map.h"
#include "util/byte_view.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kEntryArea = 4056;
constexpr uint32_t kPageTrailer = 4072;  // dwCRC covers the bytes before it
constexpr uint32_t kBlockTrailer = 24, kBlockAlign = 512;
constexpr uint32_t kInternalBid = 2;  // the BID bit of a tree block
constexpr uint32_t kMapCapacity = 256;
constexpr uint32_t kSubnodeCapacity = 512;
constexpr uint64_t kHeaderEnd = 544;
constexpr uint32_t kInflateStep = 16384;
constexpr uint32_t kZlibHead = 0x789C;  // a zlib stream's first two bytes, as writers of these stores set them
// How far back a block is looked for among the node's earlier slots.
constexpr uint32_t kAliasReach = 64;

// Enters offset into the set of a load; one met twice is damage.
[[nodiscard]] int enter(outlook_visited_t* v, uint64_t offset, host_ctx_t* ctx) {
    if (outlook_visited_has(v, offset)) return ARCERR_BAD_FORMAT;
    return outlook_visited_add(v, offset, ctx);
}

// An 8-byte NID or BID, used by its low 32 bits.
uint32_t take_bid(ByteCursor& c) {
    const uint32_t low = c.u32le();
    c.skip(4);
    return low;
}

// One page and the pages below it. level: the cLevel the page must have (its
// parent's minus one), -1 for a root; levels fall by one per page, so the
// recursion ends within 256 pages whatever the file says. The page's trailer
// must hold its CRC and name bid (low 32 bits).
[[nodiscard]] int load_page(ost_state_t* s, btree_node_t* parent, uint32_t bid, uint64_t offset, bool nbt, int level,
                            outlook_visited_t* visited) {
    host_ctx_t* ctx = s->ctx;
    int rc = enter(visited, offset, ctx);
    if (rc != ARCERR_OK) return rc;
    auto* page = static_cast<uint8_t*>(host_malloc(kPage, ctx));
    if (!page) return ARCERR_NO_MEMORY;
    if (!arc_read_exact(s->file, offset, page, kPage, ctx)) {
        host_free(page, ctx);
        return ARCERR_BAD_FORMAT;
    }
    ByteCursor tail(page, kPage);
    tail.seek(kPageTrailer + 4);  // ptype, ptypeRepeat, wSig
    const uint32_t page_crc = tail.u32le();
    const uint32_t page_bid = tail.u32le();
    tail.seek(kEntryArea);
    const uint32_t c_ent = tail.u16le();
    tail.skip(2);  // cEntMax
    const uint32_t cb_ent = tail.u8(), c_level = tail.u8();
    rc = tail.ok() ? ARCERR_OK : ARCERR_BAD_FORMAT;
    if (rc == ARCERR_OK && outlook_crc(page, kPageTrailer) != page_crc) {
        if (arc_fuzz_past_checks)
            ++s->damaged;  // the fuzz build reads the page on (core/fuzz_mode.h)
        else
            rc = ARCERR_BAD_DATA;
    }
    if (rc == ARCERR_OK && page_bid != bid) rc = ARCERR_BAD_FORMAT;
    if (rc == ARCERR_OK && level >= 0 && c_level != static_cast<uint32_t>(level)) rc = ARCERR_BAD_FORMAT;
    for (uint32_t i = 0; rc == ARCERR_OK && i < c_ent; ++i) {
        // An entry running past the entry area is damage.
        ByteCursor e(page, kEntryArea);
        e.seek(static_cast<uint64_t>(i) * cb_ent);
        if (c_level > 0) {
            const uint32_t key = e.u32le();
            e.skip(4);  // the rest of the key
            const uint32_t child_bid = take_bid(e);
            const uint64_t child = e.u64le();
            if (!e.ok()) {
                rc = ARCERR_BAD_FORMAT;
                break;
            }
            btree_node_t* inner = nullptr;
            rc = outlook_map_add_inner(parent, key, kMapCapacity, &inner, ctx);
            if (rc == ARCERR_OK && child == offset) rc = ARCERR_BAD_FORMAT;
            if (rc == ARCERR_OK) rc = load_page(s, inner, child_bid, child, nbt, static_cast<int>(c_level) - 1, visited);
        } else if (nbt) {
            ost_nbt_entry_t v{};
            v.nid = e.u32le();
            v.nid_high = e.u32le();
            v.bid_data = e.u32le();
            e.skip(4);
            v.bid_sub = e.u32le();
            e.skip(4);
            v.parent = e.u32le();
            v.padding = e.u32le();
            if (!e.ok()) {
                rc = ARCERR_BAD_FORMAT;
                break;
            }
            rc = outlook_map_add_entry(parent, v.nid, v, ctx);
        } else {
            ost_bbt_entry_t v{};
            v.bid = e.u32le();
            e.skip(4);
            v.offset = e.u64le();
            v.cb = static_cast<uint16_t>(e.u16le());
            e.skip(2);
            v.extra = e.u32le();
            if (!e.ok()) {
                rc = ARCERR_BAD_FORMAT;
                break;
            }
            rc = outlook_map_add_entry(parent, v.bid, v, ctx);
        }
    }
    host_free(page, ctx);
    return rc;
}

// Inflates a whole zlib stream into a buffer of exactly what it produced,
// never past budget bytes. The output goes into pieces that double from
// 16 KiB up to 4 MiB and is copied once into the buffer at the end: growing
// one buffer by copying cost a third of the time of a zlib bomb, and its
// last shrink held the block twice. The drive fills each piece as its
// window; the block is all the input there is.
[[nodiscard]] int inflate_block(const uint8_t* in, uint32_t n, bbuf_t** out, uint64_t budget, host_ctx_t* ctx) {
    constexpr uint64_t kLargestPiece = 4u << 20;
    constexpr uint32_t kPieces = 9 + (kOutlookMaxHeld + kLargestPiece - 1) / kLargestPiece;  // 16 KiB .. 4 MiB, then 4 MiB
    PumpDrive drive;
    const PumpStatus init = pump_drive_create(&drive, PumpCodec::Zlib, ZLIB_FRAMING_ZLIB, ctx);
    if (init != PumpStatus::Ok) return arc_pump_error(init);
    PumpFeed feed{in, n, true, nullptr, 0, nullptr, nullptr};
    uint8_t* piece[kPieces];
    uint64_t piece_size[kPieces];
    uint32_t pieces = 0;
    uint64_t produced = 0, fill = 0;  // fill: bytes in the last piece
    int rc = ARCERR_OK;
    for (;;) {
        if (produced >= budget || pieces == kPieces) {
            rc = ARCERR_MEMORY_LIMIT;
            break;
        }
        uint64_t want = pieces ? piece_size[pieces - 1] * 2 : kInflateStep;
        if (want > kLargestPiece) want = kLargestPiece;
        if (want > budget - produced) want = budget - produced;
        piece[pieces] = static_cast<uint8_t*>(host_malloc(want, ctx));
        if (!piece[pieces]) {
            rc = ARCERR_NO_MEMORY;
            break;
        }
        piece_size[pieces] = want;
        const PumpOut window{piece[pieces++], want, UINT64_MAX, nullptr, nullptr, false};
        const PumpResult r = pump_drive_run(&drive, &feed, &window);
        produced += r.made;
        fill = r.made;
        if (r.end == PumpEnd::Ended) break;
        if (r.end == PumpEnd::Full) continue;
        // Failed, or the input ran out before the stream's end: a block that
        // will not inflate is the store's structure gone wrong, whatever zlib
        // said of it (BadData, Misuse); only memory stays what it is.
        rc = r.end != PumpEnd::Failed ? ARCERR_BAD_FORMAT
                                      : arc_pump_error(r.status, {{PumpStatus::BadData, ARCERR_BAD_FORMAT},
                                                                  {PumpStatus::Misuse, ARCERR_BAD_FORMAT}});
        break;
    }
    pump_drive_free(&drive);
    bbuf_t* b = nullptr;
    if (rc == ARCERR_OK) {
        b = produced ? bbuf_create(produced, ctx) : bbuf_create_empty(ctx);
        if (!b) rc = ARCERR_NO_MEMORY;
    }
    uint64_t at = 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint64_t here = i + 1 == pieces ? fill : piece_size[i];
        if (b && here) bbuf_write(b, at, piece[i], here);
        at += here;
        host_free(piece[i], ctx);
    }
    if (rc != ARCERR_OK) return rc;
    *out = b;
    return ARCERR_OK;
}

// The code a data tree's load failed with before, or 0.
[[nodiscard]] int failed_before(const ost_state_t* s, uint32_t bid_data) {
    return s->failed && s->failed[0] == bid_data ? static_cast<int>(s->failed[1]) : 0;
}

// Only the failures the store's bytes decide are kept: past the cap, or a
// block that will not inflate, found after inflating perhaps megabytes.
void note_failure(ost_state_t* s, uint32_t bid_data, int rc) {
    if (s->failed && (rc == ARCERR_MEMORY_LIMIT || rc == ARCERR_BAD_FORMAT)) {
        s->failed[0] = bid_data;
        s->failed[1] = static_cast<uint32_t>(rc);
    }
}

[[nodiscard]] int append_block(ost_state_t* s, ost_node_t* node, uint32_t bid) {
    ost_block_ref_t ref{};
    ref.bid = bid & ~1u;
    int rc = ost_bbt_lookup(s, ref.bid, &ref.offset, &ref.cb);
    if (rc != ARCERR_OK) return rc;
    rc = outlook_grow_blocks(&node->blocks, node->block_count, &node->block_capacity, 1, s->ctx);
    if (rc != ARCERR_OK) return rc;
    node->blocks[node->block_count++] = ref;
    return ARCERR_OK;
}

// A cursor over a block's bytes (none for an empty block).
ByteCursor block_cursor(bbuf_t* b) {
    const uint64_t n = bbuf_size(b);
    return ByteCursor(n ? bbuf_ptr(b, 0, n) : nullptr, n);
}

// Reads an internal block (a tree block) once, checking the visited set.
[[nodiscard]] int tree_block(ost_state_t* s, uint32_t bid, outlook_visited_t* visited, bbuf_t** out,
                             uint64_t* where = nullptr) {
    uint64_t offset = 0;
    uint16_t cb = 0;
    int rc = ost_bbt_lookup(s, bid & ~1u, &offset, &cb);
    if (rc != ARCERR_OK) return rc;
    if (visited) {
        rc = enter(visited, offset, s->ctx);
        if (rc != ARCERR_OK) return rc;
    }
    if (where) *where = offset;
    return ost_read_block(s, bid & ~1u, offset, cb, out, kOutlookMaxHeld);
}

// A data tree: an XBLOCK lists data blocks, each read at once to learn its
// inflated size; an XXBLOCK lists XBLOCKs and nothing else.
[[nodiscard]] int load_data(ost_state_t* s, ost_node_t* node, uint32_t bid, outlook_visited_t* visited, int level) {
    bbuf_t* b = nullptr;
    uint64_t offset = 0;
    int rc = tree_block(s, bid, visited, &b, &offset);
    if (rc != ARCERR_OK) return rc;
    // btype, cLevel, cEnt, lcbTotal, then cEnt 8-byte BIDs.
    ByteCursor c = block_cursor(b);
    c.skip(1);
    const uint32_t c_level = c.u8(), count = c.u16le();
    const uint32_t total = c.u32le();
    if (!c.ok() || 8ull * count > c.remaining()) rc = ARCERR_BAD_FORMAT;
    if (rc == ARCERR_OK && level >= 0 && c_level != static_cast<uint32_t>(level)) rc = ARCERR_BAD_FORMAT;
    if (rc == ARCERR_OK && c_level == 2) {
        outlook_visited_t own{};
        outlook_visited_t* set = visited ? visited : &own;
        if (!visited) rc = enter(set, offset, s->ctx);
        for (uint32_t i = 0; rc == ARCERR_OK && i < count; ++i) rc = load_data(s, node, take_bid(c), set, 1);
        outlook_visited_free(&own, s->ctx);
    } else if (rc == ARCERR_OK && c_level == 1) {
        rc = outlook_grow_blocks(&node->blocks, node->block_count, &node->block_capacity, count, s->ctx);
        for (uint32_t i = 0; rc == ARCERR_OK && i < count; ++i) {
            rc = append_block(s, node, take_bid(c));
            if (rc == ARCERR_OK) rc = ost_node_load_block(node, node->block_count - 1, s);
        }
    } else if (rc == ARCERR_OK) {
        rc = ARCERR_BAD_FORMAT;
    }
    if (rc == ARCERR_OK && level != 1) node->size = total;
    bbuf_free(b, s->ctx);
    return rc;
}

// A subnode tree; an SIBLOCK lists SLBLOCKs and nothing else.
[[nodiscard]] int load_subnodes(ost_state_t* s, btree_node_t* parent, uint32_t bid, outlook_visited_t* visited,
                                int level) {
    host_ctx_t* ctx = s->ctx;
    bbuf_t* b = nullptr;
    int rc = tree_block(s, bid, visited, &b);
    if (rc != ARCERR_OK) return rc;
    // btype, cLevel, cEnt, padding, then the entries.
    ByteCursor c = block_cursor(b);
    c.skip(1);
    const uint32_t c_level = c.u8(), count = c.u16le();
    c.skip(4);
    const uint32_t size = c_level ? 16 : 24;
    if (!c.ok() || static_cast<uint64_t>(size) * count > c.remaining()) rc = ARCERR_BAD_FORMAT;
    if (rc == ARCERR_OK && level >= 0 && c_level != static_cast<uint32_t>(level)) rc = ARCERR_BAD_FORMAT;
    for (uint32_t i = 0; rc == ARCERR_OK && i < count; ++i) {
        if (c_level) {
            const uint32_t nid = take_bid(c), sl_bid = take_bid(c);
            btree_node_t* inner = nullptr;
            rc = outlook_map_add_inner(parent, nid, kSubnodeCapacity, &inner, ctx);
            if (rc == ARCERR_OK) rc = load_subnodes(s, inner, sl_bid, visited, 0);
        } else {
            ost_subnode_entry_t v{};
            v.nid = take_bid(c);
            v.bid_data = take_bid(c);
            v.bid_sub = take_bid(c);
            rc = outlook_map_add_entry(parent, v.nid, v, ctx);
        }
    }
    bbuf_free(b, ctx);
    return rc;
}

ost_node_t* node_new(uint32_t nid, host_ctx_t* ctx) {
    auto* n = static_cast<ost_node_t*>(host_calloc(1, sizeof(ost_node_t), ctx));
    if (n) n->nid = nid;
    return n;
}

[[nodiscard]] int node_subnodes(ost_state_t* s, ost_node_t* node, uint32_t bid_sub) {
    if (bid_sub == 0) return ARCERR_OK;
    node->subnodes = outlook_map_root(kSubnodeCapacity, s->ctx);
    if (!node->subnodes) return ARCERR_NO_MEMORY;
    outlook_visited_t visited{};
    const int rc = load_subnodes(s, node->subnodes, bid_sub, &visited, -1);
    outlook_visited_free(&visited, s->ctx);
    return rc;
}

}  // namespace

// -- maps -----------------------------------------------------------------------------

// -- the store --------------------------------------------------------------------------

ost_state_t* ost_state_create(host_file_t* file, host_ctx_t* ctx) {
    auto* s = static_cast<ost_state_t*>(host_calloc(1, sizeof(ost_state_t), ctx));
    if (s) {
        s->file = file;
        s->ctx = ctx;
        s->ltp = ost_ltp(s);
    }
    return s;
}

void ost_state_free(ost_state_t* s) {
    if (!s) return;
    outlook_map_free(s->nbt, s->ctx);
    outlook_map_free(s->bbt, s->ctx);
    host_free(s, s->ctx);
}

int ost_open_store(ost_state_t* s) {
    // A header cut short leaves every field 0 (and the page loads fail).
    InputView in(s->file, s->ctx);
    ByteCursor h = in.at(0, static_cast<uint32_t>(kHeaderEnd));
    const bool whole = h.remaining() == kHeaderEnd;
    h.seek(10);
    const uint32_t wver = h.u16le(), wver_client = h.u16le();
    h.seek(216);
    const uint32_t nbt_bid = h.u32le();
    h.seek(224);
    const uint64_t nbt_offset = h.u64le();
    const uint32_t bbt_bid = h.u32le();
    h.seek(240);
    const uint64_t bbt_offset = h.u64le();
    if (whole && h.ok() && !outlook_header_crcs_hold(in.at(0, static_cast<uint32_t>(kHeaderEnd)), true)) {
        if (!arc_fuzz_past_checks) return ARCERR_HEADER_CRC;
        ++s->damaged;  // the fuzz build reads the trees on (core/fuzz_mode.h)
    }
    if (whole && h.ok()) {
        s->wver = static_cast<uint16_t>(wver);
        s->wver_client = static_cast<uint16_t>(wver_client);
        s->nbt_bid = nbt_bid;
        s->nbt_offset = nbt_offset;
        s->bbt_bid = bbt_bid;
        s->bbt_offset = bbt_offset;
    }
    s->nbt = outlook_map_root(kMapCapacity, s->ctx);
    s->bbt = outlook_map_root(kMapCapacity, s->ctx);
    outlook_visited_t visited{};
    int rc = s->nbt && s->bbt ? ARCERR_OK : ARCERR_NO_MEMORY;
    if (rc == ARCERR_OK) rc = load_page(s, s->nbt, s->nbt_bid, s->nbt_offset, true, -1, &visited);
    if (rc == ARCERR_OK) rc = load_page(s, s->bbt, s->bbt_bid, s->bbt_offset, false, -1, &visited);
    outlook_visited_free(&visited, s->ctx);
    if (rc != ARCERR_OK) {
        outlook_map_free(s->nbt, s->ctx);
        outlook_map_free(s->bbt, s->ctx);
        s->nbt = s->bbt = nullptr;
    }
    return rc;
}

int ost_walk_start(ost_state_t* s, uint64_t nid) {
    s->cursor = btree_find_node(s->nbt, &nid, outlook_key_cmp, nullptr, s->ctx);
    return s->cursor ? ARCERR_OK : ARCERR_BAD_FORMAT;
}

uint32_t ost_nbt_next(ost_state_t* s) {
    if (!s->cursor) return 0;
    const auto nid = static_cast<uint32_t>(*static_cast<const uint64_t*>(btree_key(s->cursor)));
    s->cursor = btree_next(s->cursor);
    return nid;
}

int ost_nbt_lookup(ost_state_t* s, uint32_t nid, uint32_t* bid_data, uint32_t* bid_sub, uint32_t* parent) {
    auto* e = static_cast<ost_nbt_entry_t*>(outlook_map_find(s->nbt, nid, s->ctx));
    if (!e) return ARCERR_BAD_FORMAT;
    if (bid_data) *bid_data = e->bid_data;
    if (bid_sub) *bid_sub = e->bid_sub;
    if (parent) *parent = e->parent;
    return ARCERR_OK;
}

int ost_bbt_lookup(ost_state_t* s, uint32_t bid, uint64_t* offset, uint16_t* cb) {
    auto* e = static_cast<ost_bbt_entry_t*>(outlook_map_find(s->bbt, bid, s->ctx));
    if (!e) return ARCERR_BAD_FORMAT;
    *offset = e->offset;
    *cb = e->cb;
    return ARCERR_OK;
}

int ost_read_block(ost_state_t* s, uint32_t bid, uint64_t offset, uint16_t cb, bbuf_t** out, uint64_t budget) {
    *out = nullptr;
    if (offset < kHeaderEnd) return ARCERR_BAD_FORMAT;
    bbuf_t* b = bbuf_create(cb, s->ctx);
    if (!b) return ARCERR_NO_MEMORY;
    const uint32_t slot = (cb + kBlockTrailer + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    uint8_t trailer[kBlockTrailer];
    // The first read fails for an offset above INT64_MAX, so the trailer's
    // offset cannot wrap.
    if (!arc_read_exact(s->file, offset, bbuf_ptr(b, 0, cb), cb, s->ctx) ||
        !arc_read_exact(s->file, offset + slot - kBlockTrailer, trailer, kBlockTrailer, s->ctx)) {
        bbuf_free(b, s->ctx);
        return ARCERR_READ;
    }
    ByteCursor t(trailer, kBlockTrailer);
    const uint32_t trailer_cb = t.u16le();
    t.skip(2);  // wSig
    const uint32_t crc = t.u32le();
    if (take_bid(t) != bid) {
        bbuf_free(b, s->ctx);
        return ARCERR_BAD_FORMAT;
    }
    if (trailer_cb != cb || outlook_crc(bbuf_ptr(b, 0, cb), cb) != crc) {
        ++s->damaged;
        if ((bid & kInternalBid) && !arc_fuzz_past_checks) {
            bbuf_free(b, s->ctx);
            return ARCERR_BAD_DATA;
        }
    }
    ByteCursor head = block_cursor(b);
    if (head.u16be() == kZlibHead && head.ok()) {
        bbuf_t* inflated = nullptr;
        const int rc = inflate_block(bbuf_ptr(b, 0, cb), cb, &inflated, budget, s->ctx);
        bbuf_free(b, s->ctx);
        if (rc != ARCERR_OK) return rc;
        b = inflated;
    } else if (cb > budget) {
        bbuf_free(b, s->ctx);
        return ARCERR_MEMORY_LIMIT;
    }
    *out = b;
    return ARCERR_OK;
}

// -- nodes ------------------------------------------------------------------------------

int ost_node_open(ost_node_t** out, uint32_t nid, ost_state_t* s) {
    *out = nullptr;
    uint32_t bid_data = 0, bid_sub = 0, parent = 0;
    int rc = ost_nbt_lookup(s, nid, &bid_data, &bid_sub, &parent);
    if (rc != ARCERR_OK) return rc;
    if (const int before = failed_before(s, bid_data)) return before;
    ost_node_t* node = node_new(nid, s->ctx);
    if (!node) return ARCERR_NO_MEMORY;
    node->bid_data = bid_data;
    const uint64_t before = s->damaged;
    if (bid_data & kInternalBid) {
        rc = outlook_after_damage(load_data(s, node, bid_data, nullptr, -1), s->damaged != before);
        note_failure(s, bid_data, rc);
    } else {
        rc = append_block(s, node, bid_data);
        if (rc == ARCERR_OK) node->size = node->blocks[0].cb;
    }
    if (rc == ARCERR_OK) rc = node_subnodes(s, node, bid_sub);
    if (rc != ARCERR_OK) {
        ost_node_free(node, s);
        return rc;
    }
    *out = node;
    return ARCERR_OK;
}

int ost_subnode_open(ost_node_t* node, ost_node_t** out, uint32_t nid, ost_state_t* s) {
    *out = nullptr;
    if (!node || !node->subnodes) return ARCERR_BAD_FORMAT;
    auto* e = static_cast<ost_subnode_entry_t*>(outlook_map_find(node->subnodes, nid, s->ctx));
    if (!e) return ARCERR_BAD_FORMAT;
    if (const int before = failed_before(s, e->bid_data)) return before;
    ost_node_t* sub = node_new(nid, s->ctx);
    if (!sub) return ARCERR_NO_MEMORY;
    sub->is_subnode = 1;
    sub->bid_data = e->bid_data;
    int rc;
    const uint64_t before = s->damaged;
    if (e->bid_data & kInternalBid) {
        rc = outlook_after_damage(load_data(s, sub, e->bid_data, nullptr, -1), s->damaged != before);
        note_failure(s, e->bid_data, rc);
    } else {
        rc = append_block(s, sub, e->bid_data);
        if (rc == ARCERR_OK) {
            sub->size = sub->blocks[0].cb;
            rc = outlook_after_damage(ost_node_load_block(sub, 0, s), s->damaged != before);
            note_failure(s, e->bid_data, rc);
        }
    }
    if (rc == ARCERR_OK) rc = node_subnodes(s, sub, e->bid_sub);
    if (rc != ARCERR_OK) {
        ost_node_free(sub, s);
        return rc;
    }
    *out = sub;
    return ARCERR_OK;
}

void ost_node_free(ost_node_t* node, ost_state_t* s) {
    if (!node) return;
    for (uint32_t i = 0; i < node->block_count; ++i)
        if (!node->blocks[i].alias) bbuf_free(node->blocks[i].bytes, s->ctx);
    host_free(node->blocks, s->ctx);
    outlook_map_free(node->subnodes, s->ctx);
    host_free(node, s->ctx);
}

int ost_node_load_block(ost_node_t* node, uint32_t i, ost_state_t* s) {
    if (i >= node->block_count) return ARCERR_BAD_FORMAT;
    if (node->blocks[i].bytes) return ARCERR_OK;
    ost_block_ref_t& ref = node->blocks[i];
    // All the blocks one node holds in memory stay within the cap.
    const uint64_t budget = node->held < kOutlookMaxHeld ? kOutlookMaxHeld - node->held : 0;
    // A block the node lists again (a bomb lists one zlib block many times)
    // shares the bytes already inflated and still counts against the cap.
    const uint32_t from = i > kAliasReach ? i - kAliasReach : 0;
    for (uint32_t j = i; j-- > from;) {
        const ost_block_ref_t& seen = node->blocks[j];
        if (!seen.bytes || seen.offset != ref.offset || seen.cb != ref.cb) continue;
        if (seen.inflated > budget) return ARCERR_MEMORY_LIMIT;
        ref.alias = seen.alias ? seen.alias : j + 1;
        ref.bytes = seen.bytes;
        ref.inflated = seen.inflated;
        node->held += ref.inflated;
        node->inflated += ref.inflated;
        return ARCERR_OK;
    }
    const int rc = ost_read_block(s, ref.bid, ref.offset, ref.cb, &ref.bytes, budget);
    if (rc != ARCERR_OK) return rc;
    ref.inflated = bbuf_size(ref.bytes);
    node->held += ref.inflated;
    node->inflated += ref.inflated;
    return ARCERR_OK;
}

int ost_node_read(ost_node_t* node, uint32_t i, uint8_t* out, uint64_t offset, uint64_t n, uint64_t* copied,
                  ost_state_t* s) {
    *copied = 0;
    int rc = ost_node_load_block(node, i, s);
    if (rc != ARCERR_OK) return rc;
    uint64_t size = node->blocks[i].inflated;
    if (offset > size) return ARCERR_BAD_FORMAT;
    while (true) {
        const uint64_t here = size - offset < n ? size - offset : n;
        if (here) bbuf_read(node->blocks[i].bytes, offset, out + *copied, here);
        if (bbuf_error(node->blocks[i].bytes)) return ARCERR_BAD_FORMAT;
        *copied += here;
        n -= here;
        if (n == 0) return ARCERR_OK;
        if (++i >= node->block_count) return ARCERR_BAD_FORMAT;
        rc = ost_node_load_block(node, i, s);
        if (rc != ARCERR_OK) return rc;
        size = node->blocks[i].inflated;
        offset = 0;
    }
}
