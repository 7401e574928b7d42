#include "codecs/pkware/explode.h"

#include "codecs/huffman.h"

namespace {

enum : uint32_t { kLiteralTree, kLengthTree, kDistanceTree, kTreesBuilt };
constexpr uint32_t kLiteralRoot = 9, kLengthRoot = 7, kLongLength = 63;
constexpr uint64_t kLargeInput = 200000;  // coded data above this gets an 8-bit distance lookup

// Reads the trees' descriptions and builds their tables: Ok once all are
// built, else why not yet.
PumpStatus read_trees(explode_t* d, PumpSpan* s, bool last) {
    while (d->tree < kTreesBuilt) {
        if (d->tree == kLiteralTree && !d->literal_tree) {
            d->tree = kLengthTree;
            continue;
        }
        const uint32_t n = d->tree == kLiteralTree ? 256 : 64;
        if (d->tree_bytes == 0) {  // the count byte
            if (!pk_bits_have(&d->in, s, 8)) return pk_starved(&d->done, last);
            d->tree_bytes = pk_bits_take(&d->in, 8) + 1;
            d->tree_filled = 0;
        }
        while (d->tree_bytes) {
            if (!pk_bits_have(&d->in, s, 8)) return pk_starved(&d->done, last);
            const uint32_t b = pk_bits_take(&d->in, 8);
            const uint32_t run = (b >> 4) + 1, len = (b & 15) + 1;
            if (d->tree_filled + run > n) return d->done = PumpStatus::BadTable;
            for (uint32_t j = 0; j < run; ++j) d->lens[d->tree_filled++] = static_cast<uint8_t>(len);
            --d->tree_bytes;
        }
        if (d->tree_filled != n) return d->done = PumpStatus::BadTable;
        uint32_t* const tables[] = {d->lit, d->len, d->dist};
        const uint32_t roots[] = {kLiteralRoot, kLengthRoot, d->dist_root};
        uint32_t* table = tables[d->tree];
        const uint32_t root = roots[d->tree];
        if (huff_build(table, EXPLODE_TABLE_CAP, root, d->lens, n, nullptr) != HuffBuild::Ok)
            return d->done = PumpStatus::BadTable;
        ++d->tree;
    }
    return PumpStatus::Ok;
}

// The next symbol through a table: Ok, Truncated when its code runs past the
// input, BadData for a code no symbol has.
PumpStatus decode(explode_t* d, const uint32_t* table, uint32_t root, uint32_t* sym) {
    const uint32_t e = huff_lookup(table, root, ~d->in.buf);
    const uint32_t len = huff_len(e);
    if (len > d->in.count) return PumpStatus::Truncated;
    if (e & HUFF_INVALID) return PumpStatus::BadData;
    pk_bits_drop(&d->in, len);
    *sym = huff_value(e);
    return PumpStatus::Ok;
}

// A copy: its distance and length, made whole by the caller's loop.
PumpStatus start_copy(explode_t* d) {
    if (d->in.count < d->low_bits) return PumpStatus::Truncated;
    const uint32_t low = pk_bits_take(&d->in, d->low_bits);
    uint32_t high, sym;
    if (PumpStatus r = decode(d, d->dist, d->dist_root, &high); r != PumpStatus::Ok) return r;
    if (PumpStatus r = decode(d, d->len, kLengthRoot, &sym); r != PumpStatus::Ok) return r;
    uint32_t length = sym + d->min_len;
    if (sym == kLongLength) {
        if (d->in.count < 8) return PumpStatus::Truncated;
        length += pk_bits_take(&d->in, 8);
    }
    d->left = length > d->left ? 0 : d->left - length;
    d->copy = {length, (high << d->low_bits | low) + 1};
    return PumpStatus::Ok;
}

// A literal, through the literal tree or as 8 plain bits.
PumpStatus literal(explode_t* d, PumpSpan* s) {
    uint32_t v;
    if (d->literal_tree) {
        if (PumpStatus r = decode(d, d->lit, kLiteralRoot, &v); r != PumpStatus::Ok) return r;
    } else {
        if (d->in.count < 8) return PumpStatus::Truncated;
        v = pk_bits_take(&d->in, 8);
    }
    d->out.put(static_cast<uint8_t>(v));
    s->out[s->made++] = static_cast<uint8_t>(v);
    --d->left;
    return PumpStatus::Ok;
}

}  // namespace

PumpStatus explode_create(explode_t** out, uint32_t flags, uint64_t size, uint64_t packed, host_ctx_t* ctx) {
    if (!out || !ctx) return PumpStatus::Misuse;
    *out = nullptr;
    auto* d = static_cast<explode_t*>(host_calloc(1, sizeof(explode_t), ctx));
    if (!d) return PumpStatus::NoMemory;
    d->left = size;
    d->low_bits = (flags & EXPLODE_8K_WINDOW) ? 7 : 6;
    d->literal_tree = (flags & EXPLODE_LITERAL_TREE) ? 1 : 0;
    d->min_len = d->literal_tree ? 3 : 2;
    d->dist_root = packed > kLargeInput ? 8 : 7;
    d->tree = kLiteralTree;
    d->done = PumpStatus::Ok;
    *out = d;
    return PumpStatus::Ok;
}

void explode_free(explode_t* d, host_ctx_t* ctx) {
    if (d) host_free(d, ctx);
}

PumpStatus explode_decode(explode_t* d, PumpSpan* s, bool last) {
    s->used = s->made = 0;
    if (d->done != PumpStatus::Ok) return d->done;
    if (PumpStatus st = read_trees(d, s, last); st != PumpStatus::Ok) return st;
    for (;;) {
        if (d->copy.left && !pk_copy_out(&d->out, &d->copy, s)) return PumpStatus::NeedsOutput;
        if (d->left == 0) {
            // The coded data must end where its input does: no whole byte of
            // it left over, held or not yet taken.
            const bool exact = last && s->used == s->avail && d->in.count < 8;
            return d->done = exact ? PumpStatus::End : PumpStatus::BadData;
        }
        if (s->made == s->room) return PumpStatus::NeedsOutput;
        // A step starts with all the bits it may take, unless the input ends
        // before them: then it takes what is there and may be cut.
        if (!pk_bits_have(&d->in, s, PK_STEP_BITS) && !last) return PumpStatus::NeedsInput;
        if (d->in.count == 0) return d->done = PumpStatus::Truncated;
        const PumpStatus r = pk_bits_take(&d->in, 1) ? literal(d, s) : start_copy(d);
        if (r != PumpStatus::Ok) return d->done = r;
    }
}
