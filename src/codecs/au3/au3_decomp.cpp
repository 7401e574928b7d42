#include "codecs/au3/au3_decomp.h"

#include <cstring>

#include "util/le.h"

namespace {

constexpr uint64_t kMask = AU3D_WINDOW - 1;
// A run of 255s can lengthen an LZSS match without bound; anything past the
// decoded size is cut anyway, so the length stops growing here.
constexpr uint64_t kLengthCap = uint64_t(1) << 40;

enum Step : uint32_t {
    kFlag,        // LZSS: literal or match
    kLiteral,     // LZSS: the 8-bit literal
    kPutByte,     // a literal waiting for output space
    kDist15,
    kLen2,
    kLen3,
    kLen5,
    kLen8,
    kLenRun,
    kCopy,        // a match being copied
    kLitSym,      // JB01: walking the literal/length tree
    kLenExtra,
    kDistSym,     // JB01: walking the distance tree
    kDistExtra,
};

// Interval rules of the two trees: rebuilt every `base` symbols while the
// interval grows to `top`, then every `top` symbols with halved weights.
struct Schedule {
    uint32_t base, top;
};
constexpr Schedule kLitSchedule = {72, 3456};
constexpr Schedule kDistSchedule = {8, 384};

int count_symbol(au3_tree_t* t, Schedule s) {
    if (--t->countdown != 0) return 0;
    if (t->growing) {
        t->interval += s.base;
        if (t->interval >= s.top) t->growing = 0;
        t->countdown = s.base;
        return au3_decomp_update_tree(t, 0);
    }
    t->countdown = s.top;
    return au3_decomp_update_tree(t, 1);
}

int tree_init(au3_tree_t* t, uint32_t leaves, Schedule s, host_ctx_t* ctx) {
    t->leaves = leaves;
    t->nodes = static_cast<au3_node_t*>(host_calloc(2 * leaves - 1, sizeof(au3_node_t), ctx));
    if (!t->nodes) return AU3D_NO_MEMORY;
    for (uint32_t i = 0; i < leaves; ++i) {
        au3_node_t& n = t->nodes[i];
        n.weight = 1;
        n.parent = n.left = n.right = static_cast<uint16_t>(i);
    }
    t->cursor = 2 * leaves - 2;
    t->countdown = s.base;
    t->interval = s.base;
    t->growing = 1;
    return au3_decomp_update_tree(t, 0);
}

// Walks from the tree's cursor to a leaf, one bit per step; the cursor keeps
// the place when input runs out. 0 with the leaf in *sym.
int walk(au3_decomp_t* d, au3_tree_t* t, uint32_t* sym) {
    const uint32_t limit = t->leaves - 1;
    while (t->nodes[t->cursor].left != t->cursor) {
        uint32_t bit;
        int rc = au3_decomp_get_bits(d, 1, &bit);
        if (rc) return rc;
        if (++d->walk_steps > limit) return AU3D_BAD_TREE;
        const au3_node_t& n = t->nodes[t->cursor];
        t->cursor = bit ? n.right : n.left;
    }
    *sym = t->cursor;
    t->nodes[*sym].weight++;
    t->cursor = 2 * t->leaves - 2;
    d->walk_steps = 0;
    return 0;
}

}  // namespace

int au3_decomp_init(au3_decomp_t* d, uint32_t /*version*/, host_ctx_t* ctx) {
    if (!d || !ctx) return AU3D_BAD_ARGS;
    std::memset(d, 0, sizeof *d);
    int rc = tree_init(&d->lit, AU3D_LIT_LEAVES, kLitSchedule, ctx);
    if (!rc) rc = tree_init(&d->dist, AU3D_DIST_LEAVES, kDistSchedule, ctx);
    if (!rc) {
        d->window = static_cast<uint8_t*>(host_calloc(1, AU3D_WINDOW, ctx));
        if (!d->window) rc = AU3D_NO_MEMORY;
    }
    if (rc) au3_decomp_free(d, ctx);
    return rc;
}

void au3_decomp_free(au3_decomp_t* d, host_ctx_t* ctx) {
    if (!d || !ctx) return;
    host_free(d->window, ctx);
    host_free(d->lit.nodes, ctx);
    host_free(d->dist.nodes, ctx);
    d->window = nullptr;
    d->lit.nodes = d->dist.nodes = nullptr;
}

int au3_decomp_get_bits(au3_decomp_t* d, uint32_t n, uint32_t* out) {
    if (!d || !out || n == 0 || n > 16) return AU3D_BAD_ARGS;
    if (!d->pending) {
        d->reg &= 0xFFFF;
        d->owed = n;
        d->pending = 1;
    }
    while (d->owed) {
        if (d->word_bits == 0) {
            // The next word arrives high byte first, possibly across calls.
            if (!d->low_due) {
                if (!d->in_left) return AU3D_NEED_INPUT;
                d->reg |= uint32_t(*d->in++) << 8;
                d->in_left--;
                d->low_due = 1;
            }
            if (!d->in_left) return AU3D_NEED_INPUT;
            d->reg |= *d->in++;
            d->in_left--;
            d->low_due = 0;
            d->word_bits = 16;
        }
        d->reg <<= 1;
        d->word_bits--;
        d->owed--;
    }
    d->pending = 0;
    *out = d->reg >> 16;
    return 0;
}

int au3_decompress(au3_decomp_t* d) {
    if (!d || !d->in || !d->out || !d->window || !d->lit.nodes || !d->dist.nodes) return AU3D_BAD_ARGS;
    d->produced = 0;
    while (d->header_len < 8) {
        if (!d->in_left) return AU3D_NEED_INPUT;
        d->header[d->header_len++] = *d->in++;
        d->in_left--;
        if (d->header_len < 8) continue;
        if (std::memcmp(d->header, "EA06", 4) == 0)
            d->mode = 6;
        else if (std::memcmp(d->header, "EA05", 4) == 0 || std::memcmp(d->header, "EA04", 4) == 0)
            d->mode = 5;
        else if (std::memcmp(d->header, "JB01", 4) == 0)
            d->mode = 1;
        else
            return AU3D_BAD_STREAM;
        d->size = rd_u32be(d->header + 4);
        d->step = d->mode == 1 ? kLitSym : kFlag;
    }
    // Output space ran out: 0 when something was written, else "need input".
    auto full = [d] { return d->produced ? AU3D_OUTPUT_FULL : AU3D_NEED_INPUT; };
    const uint32_t next_symbol = d->mode == 1 ? kLitSym : kFlag;
    uint32_t v = 0;
    int rc = 0;
    for (;;) {
        if (d->pos >= d->size) return AU3D_END;
        switch (d->step) {
            case kFlag:
                if ((rc = au3_decomp_get_bits(d, 1, &v))) return rc;
                d->step = (v == 1) == (d->mode == 6) ? kLiteral : kDist15;
                break;
            case kLiteral:
                if ((rc = au3_decomp_get_bits(d, 8, &d->value))) return rc;
                d->step = kPutByte;
                break;
            case kPutByte:
                if (!d->out_left) return full();
                d->window[d->pos & kMask] = static_cast<uint8_t>(d->value);
                *d->out++ = static_cast<uint8_t>(d->value);
                d->out_left--;
                d->pos++;
                d->produced = 1;
                d->step = next_symbol;
                break;
            case kDist15:
                if ((rc = au3_decomp_get_bits(d, 15, &d->distance))) return rc;
                d->step = kLen2;
                break;
            case kLen2:
                if ((rc = au3_decomp_get_bits(d, 2, &v))) return rc;
                if (v < 3) {
                    d->length = v + 3;
                    d->step = kCopy;
                } else {
                    d->step = kLen3;
                }
                break;
            case kLen3:
                if ((rc = au3_decomp_get_bits(d, 3, &v))) return rc;
                if (v < 7) {
                    d->length = 3 + v + 3;
                    d->step = kCopy;
                } else {
                    d->step = kLen5;
                }
                break;
            case kLen5:
                if ((rc = au3_decomp_get_bits(d, 5, &v))) return rc;
                if (v < 31) {
                    d->length = 10 + v + 3;
                    d->step = kCopy;
                } else {
                    d->step = kLen8;
                }
                break;
            case kLen8:
                if ((rc = au3_decomp_get_bits(d, 8, &v))) return rc;
                if (v < 255) {
                    d->length = 41 + v + 3;
                    d->step = kCopy;
                } else {
                    d->length = 296 + 3;
                    d->step = kLenRun;
                }
                break;
            case kLenRun:
                if ((rc = au3_decomp_get_bits(d, 8, &v))) return rc;
                if (d->length < kLengthCap) d->length += v;
                if (v < 255) d->step = kCopy;
                break;
            case kCopy: {
                // A match never runs past the decoded size.
                const uint64_t rest = d->size - d->pos;
                if (d->length > rest) d->length = rest;
                while (d->length) {
                    if (!d->out_left) return full();
                    uint8_t b = d->window[(d->pos - d->distance) & kMask];
                    d->window[d->pos & kMask] = b;
                    *d->out++ = b;
                    d->out_left--;
                    d->pos++;
                    d->length--;
                    d->produced = 1;
                }
                d->step = next_symbol;
                break;
            }
            case kLitSym: {
                uint32_t sym;
                if ((rc = walk(d, &d->lit, &sym))) return rc;
                if ((rc = count_symbol(&d->lit, kLitSchedule))) return rc;
                d->value = sym;
                if (sym < 256) {
                    d->step = kPutByte;
                } else if (sym < 264) {
                    d->length = sym - 253;
                    d->step = kDistSym;
                } else {
                    d->step = kLenExtra;
                }
                break;
            }
            case kLenExtra: {
                const uint32_t e = ((d->value - 264) >> 2) + 1;
                if ((rc = au3_decomp_get_bits(d, e, &v))) return rc;
                d->length = (uint64_t((d->value & 3) + 4) << e) + v + 3;
                d->step = kDistSym;
                break;
            }
            case kDistSym: {
                uint32_t sym;
                if ((rc = walk(d, &d->dist, &sym))) return rc;
                if ((rc = count_symbol(&d->dist, kDistSchedule))) return rc;
                d->value = sym;
                if (sym < 4) {
                    d->distance = sym;
                    d->step = kCopy;
                } else {
                    d->step = kDistExtra;
                }
                break;
            }
            case kDistExtra: {
                const uint32_t e = ((d->value - 4) >> 1) + 1;
                if ((rc = au3_decomp_get_bits(d, e, &v))) return rc;
                d->distance = ((2 + (d->value & 1)) << e) + v;
                d->step = kCopy;
                break;
            }
            default: return AU3D_BAD_STREAM;
        }
    }
}
