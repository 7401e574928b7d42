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

PumpStatus count_symbol(au3_tree_t* t, Schedule s) {
    if (--t->countdown != 0) return PumpStatus::Ok;
    if (t->growing) {
        t->interval += s.base;
        if (t->interval >= s.top) t->growing = 0;
        t->countdown = s.base;
        return au3_decomp_update_tree(t, 0);
    }
    t->countdown = s.top;
    return au3_decomp_update_tree(t, 1);
}

PumpStatus tree_init(au3_tree_t* t, uint32_t leaves, Schedule s, host_ctx_t* ctx) {
    t->leaves = leaves;
    t->nodes = static_cast<au3_node_t*>(host_calloc(2 * leaves - 1, sizeof(au3_node_t), ctx));
    if (!t->nodes) return PumpStatus::NoMemory;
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
// the place when input runs out. Ok with the leaf in *sym.
PumpStatus walk(au3_decomp_t* d, au3_tree_t* t, uint32_t* sym) {
    const uint32_t limit = t->leaves - 1;
    while (t->nodes[t->cursor].left != t->cursor) {
        uint32_t bit;
        const PumpStatus rc = au3_decomp_get_bits(d, 1, &bit);
        if (rc != PumpStatus::Ok) return rc;
        if (++d->walk_steps > limit) return PumpStatus::BadTable;
        const au3_node_t& n = t->nodes[t->cursor];
        t->cursor = bit ? n.right : n.left;
    }
    *sym = t->cursor;
    t->nodes[*sym].weight++;
    t->cursor = 2 * t->leaves - 2;
    d->walk_steps = 0;
    return PumpStatus::Ok;
}

// What a step answers to go on with the next one; any other status is what
// au3_decompress answers.
constexpr PumpStatus kGoOn = PumpStatus::Ok;

// The first step of each symbol: the JB01 tree walk, or the LZSS flag.
Step next_symbol(const au3_decomp_t* d) { return d->mode == 1 ? kLitSym : kFlag; }

// The 8-byte header, which may come over several calls: the signature
// chooses the code, then the decoded size. kGoOn once it is complete.
PumpStatus read_header(au3_decomp_t* d) {
    if (d->header_len == 8) return kGoOn;
    while (d->header_len < 8) {
        if (!d->in_left) return PumpStatus::NeedsInput;
        d->header[d->header_len++] = *d->in++;
        d->in_left--;
    }
    if (std::memcmp(d->header, "EA06", 4) == 0)
        d->mode = 6;
    else if (std::memcmp(d->header, "EA05", 4) == 0 || std::memcmp(d->header, "EA04", 4) == 0)
        d->mode = 5;
    else if (std::memcmp(d->header, "JB01", 4) == 0)
        d->mode = 1;
    else
        return PumpStatus::Unsupported;
    d->size = rd_u32be(d->header + 4);
    d->step = next_symbol(d);
    return kGoOn;
}

// Output space ran out: NeedsOutput when something was written, else NeedsInput.
PumpStatus out_of_room(const au3_decomp_t* d) {
    return d->produced ? PumpStatus::NeedsOutput : PumpStatus::NeedsInput;
}

// Takes n bits into *v, and moves on to `next`.
PumpStatus field(au3_decomp_t* d, uint32_t n, uint32_t* v, Step next) {
    if (PumpStatus rc = au3_decomp_get_bits(d, n, v); rc != PumpStatus::Ok) return rc;
    d->step = next;
    return kGoOn;
}

// LZSS: a flag bit tells a literal from a match (the meaning of 1 flips
// between EA05 and EA06).
PumpStatus lzss_flag(au3_decomp_t* d) {
    uint32_t v = 0;
    if (PumpStatus rc = au3_decomp_get_bits(d, 1, &v); rc != PumpStatus::Ok) return rc;
    d->step = (v == 1) == (d->mode == 6) ? kLiteral : kDist15;
    return kGoOn;
}

// LZSS lengths: fields of 2, 3, 5 and 8 bits in turn until one is below its
// all-ones escape; each escape adds the field's range to the base of the
// next, and behind the 8-bit one come bytes of 255 until a smaller one.
struct LengthField {
    uint32_t bits, base;
    Step escape;
};
constexpr LengthField kLengthFields[] = {
    {2, 0, kLen3}, {3, 3, kLen5}, {5, 10, kLen8}, {8, 41, kLenRun}};
constexpr uint64_t kMinMatch = 3;

PumpStatus lzss_length(au3_decomp_t* d, const LengthField& f) {
    uint32_t v = 0;
    if (PumpStatus rc = au3_decomp_get_bits(d, f.bits, &v); rc != PumpStatus::Ok) return rc;
    const uint32_t all_ones = (1u << f.bits) - 1;
    if (v < all_ones) {
        d->length = f.base + v + kMinMatch;
        d->step = kCopy;
    } else {
        d->length = f.base + all_ones + kMinMatch;
        d->step = f.escape;
    }
    return kGoOn;
}

PumpStatus lzss_length_run(au3_decomp_t* d) {
    uint32_t v = 0;
    if (PumpStatus rc = au3_decomp_get_bits(d, 8, &v); rc != PumpStatus::Ok) return rc;
    if (d->length < kLengthCap) d->length += v;
    if (v < 255) d->step = kCopy;
    return kGoOn;
}

PumpStatus put_byte(au3_decomp_t* d) {
    if (!d->out_left) return out_of_room(d);
    d->window[d->pos & kMask] = static_cast<uint8_t>(d->value);
    *d->out++ = static_cast<uint8_t>(d->value);
    d->out_left--;
    d->pos++;
    d->produced = 1;
    d->step = next_symbol(d);
    return kGoOn;
}

PumpStatus copy_match(au3_decomp_t* d) {
    // A match never runs past the decoded size.
    const uint64_t rest = d->size - d->pos;
    if (d->length > rest) d->length = rest;
    while (d->length) {
        if (!d->out_left) return out_of_room(d);
        uint8_t b = d->window[(d->pos - d->distance) & kMask];
        d->window[d->pos & kMask] = b;
        *d->out++ = b;
        d->out_left--;
        d->pos++;
        d->length--;
        d->produced = 1;
    }
    d->step = next_symbol(d);
    return kGoOn;
}

// JB01: the next symbol of a tree into d->value, counted toward the tree's
// next rebuild.
PumpStatus tree_symbol(au3_decomp_t* d, au3_tree_t* t, Schedule s) {
    uint32_t sym;
    if (PumpStatus rc = walk(d, t, &sym); rc != PumpStatus::Ok) return rc;
    if (PumpStatus rc = count_symbol(t, s); rc != PumpStatus::Ok) return rc;
    d->value = sym;
    return PumpStatus::Ok;
}

// JB01: a literal (below 256), a short length (256 to 263) or a length with
// extra bits, from the literal/length tree.
PumpStatus jb01_literal(au3_decomp_t* d) {
    if (PumpStatus rc = tree_symbol(d, &d->lit, kLitSchedule); rc != PumpStatus::Ok) return rc;
    const uint32_t sym = d->value;
    if (sym < 256) {
        d->step = kPutByte;
    } else if (sym < 264) {
        d->length = sym - 253;
        d->step = kDistSym;
    } else {
        d->step = kLenExtra;
    }
    return kGoOn;
}

PumpStatus jb01_length_extra(au3_decomp_t* d) {
    const uint32_t e = ((d->value - 264) >> 2) + 1;
    uint32_t v = 0;
    if (PumpStatus rc = au3_decomp_get_bits(d, e, &v); rc != PumpStatus::Ok) return rc;
    d->length = (uint64_t((d->value & 3) + 4) << e) + v + kMinMatch;
    d->step = kDistSym;
    return kGoOn;
}

// JB01: a distance (below 4) or one with extra bits, from the distance tree.
PumpStatus jb01_distance(au3_decomp_t* d) {
    if (PumpStatus rc = tree_symbol(d, &d->dist, kDistSchedule); rc != PumpStatus::Ok) return rc;
    const uint32_t sym = d->value;
    if (sym < 4) {
        d->distance = sym;
        d->step = kCopy;
    } else {
        d->step = kDistExtra;
    }
    return kGoOn;
}

PumpStatus jb01_distance_extra(au3_decomp_t* d) {
    const uint32_t e = ((d->value - 4) >> 1) + 1;
    uint32_t v = 0;
    if (PumpStatus rc = au3_decomp_get_bits(d, e, &v); rc != PumpStatus::Ok) return rc;
    d->distance = ((2 + (d->value & 1)) << e) + v;
    d->step = kCopy;
    return kGoOn;
}

// The step the decoder stands at.
PumpStatus run_step(au3_decomp_t* d) {
    switch (d->step) {
        case kFlag: return lzss_flag(d);
        case kLiteral: return field(d, 8, &d->value, kPutByte);
        case kPutByte: return put_byte(d);
        case kDist15: return field(d, 15, &d->distance, kLen2);
        case kLen2: return lzss_length(d, kLengthFields[0]);
        case kLen3: return lzss_length(d, kLengthFields[1]);
        case kLen5: return lzss_length(d, kLengthFields[2]);
        case kLen8: return lzss_length(d, kLengthFields[3]);
        case kLenRun: return lzss_length_run(d);
        case kCopy: return copy_match(d);
        case kLitSym: return jb01_literal(d);
        case kLenExtra: return jb01_length_extra(d);
        case kDistSym: return jb01_distance(d);
        case kDistExtra: return jb01_distance_extra(d);
        default: return PumpStatus::Unsupported;
    }
}

}  // namespace

PumpStatus au3_decomp_create(au3_decomp_t* d, uint32_t /*version*/, host_ctx_t* ctx) {
    if (!d || !ctx) return PumpStatus::Misuse;
    std::memset(d, 0, sizeof *d);
    PumpStatus rc = tree_init(&d->lit, AU3D_LIT_LEAVES, kLitSchedule, ctx);
    if (rc == PumpStatus::Ok) rc = tree_init(&d->dist, AU3D_DIST_LEAVES, kDistSchedule, ctx);
    if (rc == PumpStatus::Ok) {
        d->window = static_cast<uint8_t*>(host_calloc(1, AU3D_WINDOW, ctx));
        if (!d->window) rc = PumpStatus::NoMemory;
    }
    if (rc != PumpStatus::Ok) au3_decomp_free(d, ctx);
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

PumpStatus au3_decomp_get_bits(au3_decomp_t* d, uint32_t n, uint32_t* out) {
    if (!d || !out || n == 0 || n > 16) return PumpStatus::Misuse;
    if (!d->pending) {
        d->reg &= 0xFFFF;
        d->owed = n;
        d->pending = 1;
    }
    while (d->owed) {
        if (d->word_bits == 0) {
            // The next word arrives high byte first, possibly across calls.
            if (!d->low_due) {
                if (!d->in_left) return PumpStatus::NeedsInput;
                d->reg |= uint32_t(*d->in++) << 8;
                d->in_left--;
                d->low_due = 1;
            }
            if (!d->in_left) return PumpStatus::NeedsInput;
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
    return PumpStatus::Ok;
}

PumpStatus au3_decompress(au3_decomp_t* d) {
    if (!d || !d->in || !d->out || !d->window || !d->lit.nodes || !d->dist.nodes) return PumpStatus::Misuse;
    d->produced = 0;
    if (PumpStatus rc = read_header(d); rc != kGoOn) return rc;
    for (;;) {
        if (d->pos >= d->size) return PumpStatus::End;
        if (PumpStatus rc = run_step(d); rc != kGoOn) return rc;
    }
}
