// A stream's chain judged against its size and against the other chains: a
// chain must hold exactly the sectors its size needs and end at the end mark
// there, and no sector may lie in two chains. A changed link that leads into
// another chain reads that chain's sectors as the stream's own; where the
// walk ends, or a sector held twice, is what shows it.
//
// The claims (which chain holds which sector) are made once per file, when
// the first stream opens: every chain the directory names, the directory's,
// the mini-FAT's and the mini-stream's, walked once each. The FAT gives a
// sector one successor, so two chains that meet go on as one: a walk stops at
// the first sector another walk claimed, and the whole FAT is walked once.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "abi.h"
#include "installers/cfb/cfb.h"
#include "util/host_mem.h"

namespace {

bool bit_of(const uint8_t* map, int32_t i) { return map[i / 8] & (1u << (i % 8)); }
void set_bit(uint8_t* map, int32_t i) { map[i / 8] = static_cast<uint8_t>(map[i / 8] | (1u << (i % 8))); }

int32_t units_for(uint64_t size, uint32_t unit) {
    return static_cast<int32_t>(std::min<uint64_t>((size + unit - 1) / unit, INT32_MAX));
}

// Whether a chain of `units`, walked for `want`, ended as its stream's must:
// at the end mark right after its last unit. One that goes on, or stops at
// an end mark before the size is reached, has a link that leads into another
// chain. A loop or a broken link ends it early too, but the units before the
// bad link are the stream's own: the short read tells that damage.
bool fits(int32_t units, int32_t want, int32_t after) {
    if (want < 1) return true;
    return units == want ? after == CFB_END_OF_CHAIN : after != CFB_END_OF_CHAIN;
}

// Claims the sectors of the FAT chain at start, at most want. A sector this
// walk met already is a loop, not another chain's: the walk stops there.
void claim_fat_chain(cfb_reader_t* r, int32_t start, int32_t want) {
    cfb_claims_t* c = r->claims;
    int32_t n = 0, low = INT32_MAX, high = -1;
    for (int32_t s = start; n < want && s >= 0 && s < r->sector_count; ++n) {
        if (bit_of(c->walk, s)) break;
        if (bit_of(c->claimed, s)) {
            set_bit(c->shared, s);
            break;
        }
        set_bit(c->claimed, s);
        set_bit(c->walk, s);
        low = std::min(low, s);
        high = std::max(high, s);
        cfb_next_sector(r, &s);
    }
    if (high >= 0) std::memset(c->walk + low / 8, 0, size_t(high / 8 - low / 8 + 1));
}

void claim_mini_chain(cfb_reader_t* r, int32_t start, int32_t want) {
    cfb_claims_t* c = r->claims;
    int32_t met[CFB_MINI_CUTOFF / CFB_MINI_SECTOR];
    int32_t n = 0;
    for (int32_t m = start; n < want && n < int32_t(std::size(met)) && m >= 0 && m < c->mini_count;) {
        if (std::find(met, met + n, m) != met + n) break;
        if (bit_of(c->mini_claimed, m)) {
            set_bit(c->mini_shared, m);
            break;
        }
        set_bit(c->mini_claimed, m);
        met[n++] = m;
        cfb_next_mini_sector(r, &m);
    }
}

// The mini-stream (the root's chain), walked once for the sectors its size
// needs: how many can be read, and whether the chain fits that size.
void walk_ministream(cfb_reader_t* r) {
    if (r->ministream_units >= 0) return;
    const cfb_node_t* root = r->node_count > 0 ? r->nodes[0] : nullptr;
    const int32_t want = units_for(root ? root->size : 0, r->sector_size);
    cfb_chain_end_t end{};
    r->ministream_units = cfb_chain_extent(r, r->ministream_chain.start, want, &end);
    r->mini_bad = !fits(r->ministream_units, want, end.after);
}

// Once the claims are there: a mini-stream or mini-FAT chain that shares a
// sector with another chain puts every mini stream in doubt.
void judge_mini(cfb_reader_t* r) {
    if (r->mini_judged) return;
    r->mini_judged = 1;
    cfb_chain_end_t end{};
    cfb_chain_extent(r, r->ministream_chain.start, r->ministream_units, &end);
    if (end.shared) r->mini_bad = 1;
    cfb_chain_extent(r, r->minifat_chain.start, INT32_MAX, &end);
    if (end.shared) r->mini_bad = 1;
}

void free_claims(cfb_claims_t* c, host_ctx_t* ctx) {
    if (!c) return;
    host_free(c->claimed, ctx);
    host_free(c->shared, ctx);
    host_free(c->walk, ctx);
    host_free(c->mini_claimed, ctx);
    host_free(c->mini_shared, ctx);
    host_free(c, ctx);
}

int make_claims(cfb_reader_t* r) {
    if (r->claims) return ARCERR_OK;
    walk_ministream(r);
    if (r->ministream_units < 0) return ARCERR_NO_MEMORY;
    auto* c = static_cast<cfb_claims_t*>(host_calloc(1, sizeof(cfb_claims_t), r->ctx));
    if (!c) return ARCERR_NO_MEMORY;
    const uint64_t bytes = uint64_t(std::max(r->sector_count, 0)) / 8 + 1;
    c->mini_count = static_cast<int32_t>(
        std::min<uint64_t>(uint64_t(r->ministream_units) * (r->sector_size / CFB_MINI_SECTOR), CFB_MINI_LIMIT));
    const uint64_t mini_bytes = uint64_t(c->mini_count) / 8 + 1;
    c->claimed = static_cast<uint8_t*>(host_calloc(bytes, 1, r->ctx));
    c->shared = static_cast<uint8_t*>(host_calloc(bytes, 1, r->ctx));
    c->walk = static_cast<uint8_t*>(host_calloc(bytes, 1, r->ctx));
    c->mini_claimed = static_cast<uint8_t*>(host_calloc(mini_bytes, 1, r->ctx));
    c->mini_shared = static_cast<uint8_t*>(host_calloc(mini_bytes, 1, r->ctx));
    if (!c->claimed || !c->shared || !c->walk || !c->mini_claimed || !c->mini_shared) {
        free_claims(c, r->ctx);
        return ARCERR_NO_MEMORY;
    }
    r->claims = c;
    r->claims_owned = 1;
    claim_fat_chain(r, r->dir_start, INT32_MAX);
    claim_fat_chain(r, r->minifat_chain.start, INT32_MAX);
    claim_fat_chain(r, r->ministream_chain.start, r->ministream_units);
    // An entry whose size is past the file's sectors claims nothing: its
    // chain cannot be judged, and would mark sound chains it runs into.
    for (int32_t d = 1; d < r->node_count; ++d) {
        const cfb_node_t* n = r->nodes[d];
        if (!n || n->type != CFB_TYPE_STREAM || n->size == 0 || n->start < 0 || (n->flags & CFB_NODE_BAD_SIZE))
            continue;
        if (n->uses_fat)
            claim_fat_chain(r, n->start, units_for(n->size, r->sector_size));
        else
            claim_mini_chain(r, n->start, units_for(n->size, CFB_MINI_SECTOR));
    }
    return ARCERR_OK;
}

}  // namespace

int32_t cfb_mini_chain_extent(cfb_reader_t* r, int32_t start, int32_t want, cfb_chain_end_t* end) {
    *end = {start, 0};
    const cfb_claims_t* c = r->claims;
    int32_t met[CFB_MINI_CUTOFF / CFB_MINI_SECTOR];
    int32_t n = 0;
    int32_t m = start;
    while (n < want && n < int32_t(std::size(met)) && m >= 0 && m < CFB_MINI_LIMIT) {
        if (std::find(met, met + n, m) != met + n) break;
        if (c && m < c->mini_count && bit_of(c->mini_shared, m)) end->shared = 1;
        met[n++] = m;
        cfb_next_mini_sector(r, &m);
    }
    end->after = m;
    return n;
}

int cfb_judge_chain(cfb_reader_t* r, const cfb_node_t* n, int32_t* units, bool* bad) {
    if (int rc = make_claims(r)) return rc;
    walk_ministream(r);  // a reader that shares another's claims walks its own
    if (r->ministream_units < 0) return ARCERR_NO_MEMORY;
    const uint32_t unit = n->uses_fat ? r->sector_size : CFB_MINI_SECTOR;
    const int32_t want = units_for(n->size, unit);
    cfb_chain_end_t end{};
    *units = n->uses_fat ? cfb_chain_extent(r, n->start, want, &end) : cfb_mini_chain_extent(r, n->start, want, &end);
    if (*units < 0) return ARCERR_NO_MEMORY;
    *bad = !fits(*units, want, end.after) || end.shared;
    if (!n->uses_fat) {
        judge_mini(r);
        *bad = *bad || r->mini_bad;
    }
    return ARCERR_OK;
}

int cfb_share_claims(cfb_reader_t* from, cfb_reader_t* to) {
    if (int rc = make_claims(from)) return rc;
    if (to->claims_owned) free_claims(to->claims, to->ctx);
    to->claims = from->claims;
    to->claims_owned = 0;
    return ARCERR_OK;
}

void cfb_free_claims(cfb_reader_t* r) {
    if (r->claims_owned) free_claims(r->claims, r->ctx);
    r->claims = nullptr;
    r->claims_owned = 0;
}
