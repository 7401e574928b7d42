// Method 6, implode: literals and back-references into a 4 or 8 KiB reach,
// coded with two or three Shannon-Fano trees sent at the start.
//
// Each tree is sent as run lengths of code lengths. Its codes are the
// complements of the canonical codes of those lengths, so the tables are the
// usual canonical ones and are looked up with the input bits inverted.
#include "archives/zip/zip_methods.h"
#include "codecs/huffman.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t HISTORY = 32768;
constexpr uint32_t TABLE_CAP = 8192;  // ample for 256 codes of up to 16 bits
constexpr uint32_t MAX_TREE_LEN = 16;

struct Bits {
    zip_state_t* st;
    bool short_input = false;

    // Takes bytes while fewer than n bits are held and the member has bytes
    // left; never asks past the compressed size.
    void fill(uint32_t n) {
        while (st->bitcnt < static_cast<int32_t>(n) && st->csize_left > 0) {
            if (!zipm_next_byte(st)) {
                short_input = true;
                return;
            }
            st->bitbuf |= static_cast<uint64_t>(st->cur_byte) << st->bitcnt;
            st->bitcnt += 8;
        }
    }
    bool get(uint32_t n, uint32_t* v) {
        fill(n);
        if (st->bitcnt < static_cast<int32_t>(n)) return false;
        *v = static_cast<uint32_t>(st->bitbuf & ((1u << n) - 1));
        st->bitbuf >>= n;
        st->bitcnt -= static_cast<int32_t>(n);
        return true;
    }
    // Ok with the symbol, Truncated, or BadData.
    PumpStatus decode(const uint32_t* table, uint32_t root, uint32_t* sym) {
        fill(MAX_TREE_LEN);
        uint32_t e = huff_lookup(table, root, ~st->bitbuf);
        uint32_t len = huff_len(e);
        if (static_cast<int32_t>(len) > st->bitcnt) return PumpStatus::Truncated;
        if (e & HUFF_INVALID) return PumpStatus::BadData;
        st->bitbuf >>= len;
        st->bitcnt -= static_cast<int32_t>(len);
        *sym = huff_value(e);
        return PumpStatus::Ok;
    }
};

}  // namespace

PumpStatus zipm_read_sf_lengths(zip_state_t* st, uint8_t* lens, uint32_t n) {
    if (!zipm_next_byte(st)) return PumpStatus::Truncated;
    uint32_t bytes = st->cur_byte + 1u, k = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        if (!zipm_next_byte(st)) return PumpStatus::Truncated;
        uint32_t run = (st->cur_byte >> 4) + 1u, len = (st->cur_byte & 15) + 1u;
        if (k + run > n) return PumpStatus::BadTable;
        for (uint32_t j = 0; j < run; ++j) lens[k++] = static_cast<uint8_t>(len);
    }
    return k == n ? PumpStatus::Ok : PumpStatus::BadTable;
}

namespace {

// What both decoding loops share: the trees, the input bits and the history.
struct zipm_explode_t {
    Bits in;
    ZipHistory<HISTORY> out;
    const uint32_t* lit;
    const uint32_t* lentab;
    const uint32_t* disttab;
    uint32_t lit_root, len_root, dist_root;
    uint32_t low_bits;  // distance bits sent plain: 6 or 7
    uint32_t min_len;   // 2, or 3 with a literal tree
    uint64_t remaining;
};

// A back-reference: the low distance bits, the distance tree's high part, the
// length tree's symbol (63 takes 8 more bits); then the copy.
PumpStatus explode_copy(zipm_explode_t* x) {
    uint32_t low, high, sym, v;
    if (!x->in.get(x->low_bits, &low)) return PumpStatus::Truncated;
    if (PumpStatus r = x->in.decode(x->disttab, x->dist_root, &high); r != PumpStatus::Ok) return r;
    if (PumpStatus r = x->in.decode(x->lentab, x->len_root, &sym); r != PumpStatus::Ok) return r;
    uint32_t dist = (high << x->low_bits | low) + 1;
    uint32_t length = sym + x->min_len;
    if (sym == 63) {
        if (!x->in.get(8, &v)) return PumpStatus::Truncated;
        length += v;
    }
    x->remaining = length > x->remaining ? 0 : x->remaining - length;
    PumpStatus rc = PumpStatus::Ok;
    for (uint32_t i = 0; i < length && rc == PumpStatus::Ok; ++i) rc = x->out.put(x->out.back(dist));
    return rc;
}

// The decoding loop: a 0 bit before a copy, a 1 bit before a literal, which
// comes through the literal tree or, without one, as 8 plain bits.
template <bool kLiteralTree>
PumpStatus explode_loop(zipm_explode_t* x) {
    PumpStatus rc = PumpStatus::Ok;
    while (x->remaining > 0 && rc == PumpStatus::Ok) {
        uint32_t bit, v;
        if (!x->in.get(1, &bit)) return PumpStatus::Truncated;
        if (!bit) {
            rc = explode_copy(x);
            continue;
        }
        if constexpr (kLiteralTree) {
            rc = x->in.decode(x->lit, x->lit_root, &v);
            if (rc == PumpStatus::Ok) rc = x->out.put(static_cast<uint8_t>(v));
        } else {
            rc = x->in.get(8, &v) ? x->out.put(static_cast<uint8_t>(v)) : PumpStatus::Truncated;
        }
        --x->remaining;
    }
    return rc;
}

// A member with a literal tree.
PumpStatus zipm_explode_lit(zipm_explode_t* x) { return explode_loop<true>(x); }

// A member whose literals are sent plain.
PumpStatus zipm_explode_nolit(zipm_explode_t* x) { return explode_loop<false>(x); }

// One tree: its code lengths, then its decode table.
PumpStatus read_tree(zip_state_t* st, uint8_t* lens, uint32_t n, uint32_t* table, uint32_t root) {
    PumpStatus r = zipm_read_sf_lengths(st, lens, n);
    return r == PumpStatus::Ok ? zipm_build_table(lens, n, nullptr, table, TABLE_CAP, root) : r;
}

}  // namespace

PumpStatus zipm_explode(zip_state_t* st, ZipStatus* why) {
    const bool big_window = st->flags & 2;
    const bool lit_tree = st->flags & 4;
    const uint32_t lit_root = 9, len_root = 7, dist_root = st->csize_to_read > 200000 ? 8 : 7;

    HostBuf tables(st->ctx);
    if (!tables.alloc(3ull * TABLE_CAP * sizeof(uint32_t))) return PumpStatus::NoMemory;
    auto* lit = reinterpret_cast<uint32_t*>(tables.data());
    uint32_t* lentab = lit + TABLE_CAP;
    uint32_t* disttab = lentab + TABLE_CAP;

    st->bitbuf = 0;
    st->bitcnt = 0;
    st->out_count = 0;
    uint8_t lens[256];
    if (lit_tree) {
        if (PumpStatus r = read_tree(st, lens, 256, lit, lit_root); r != PumpStatus::Ok) return r;
    }
    if (PumpStatus r = read_tree(st, lens, 64, lentab, len_root); r != PumpStatus::Ok) return r;
    if (PumpStatus r = read_tree(st, lens, 64, disttab, dist_root); r != PumpStatus::Ok) return r;

    zipm_explode_t x{Bits{st},  ZipHistory<HISTORY>{st, why}, lit, lentab, disttab, lit_root, len_root, dist_root,
                     big_window ? 7u : 6u, lit_tree ? 3u : 2u, st->usize};
    PumpStatus rc = lit_tree ? zipm_explode_lit(&x) : zipm_explode_nolit(&x);
    st->out_count = x.out.total;
    // What decoded stays written, also when the data ended early.
    if (rc != PumpStatus::OutputFailed) {
        if (PumpStatus w = x.out.flush(); w != PumpStatus::Ok) return w;
    }
    if (rc != PumpStatus::Ok) return rc;
    // Compressed data not used up exactly is damaged.
    if (st->csize_left + st->in_left + st->bitcnt / 8 != 0) return PumpStatus::BadData;
    return PumpStatus::End;
}
