#include "codecs/lzh/lzh_dynamic.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxFreq = 0x8000;
constexpr uint32_t kT = LHD_NODES;

// The fixed position code: how many codes each length from 3 to 8 bits has;
// consecutive codes in this order stand for the upper bits 0 to 63.
constexpr uint8_t kCodesPerLength[6] = {1, 3, 8, 12, 24, 16};

void build_position_table(lhd_decoder_t* d) {
    uint32_t code = 0, value = 0;
    for (uint32_t k = 0; k < 6; ++k) {
        const uint32_t len = k + 3;
        for (uint32_t c = 0; c < kCodesPerLength[k]; ++c, ++code, ++value) {
            const uint32_t first = code << (8 - len);
            for (uint32_t i = 0; i < (1u << (8 - len)); ++i) {
                d->pos_high[first + i] = static_cast<uint8_t>(value);
                d->pos_len[first + i] = static_cast<uint8_t>(len);
            }
        }
        code <<= 1;
    }
}

// Leaves 0..313 with frequency 1, then each internal node made of the next
// two nodes in order; the root is the last node.
void start_tree(lhd_decoder_t* d) {
    for (uint32_t i = 0; i < LHD_SYMBOLS; ++i) {
        d->freq[i] = 1;
        d->child[i] = static_cast<uint16_t>(i + kT);
        d->parent[i + kT] = static_cast<uint16_t>(i);
    }
    for (uint32_t i = 0, j = LHD_SYMBOLS; j <= LHD_ROOT; i += 2, ++j) {
        d->freq[j] = static_cast<uint16_t>(d->freq[i] + d->freq[i + 1]);
        d->child[j] = static_cast<uint16_t>(i);
        d->parent[i] = d->parent[i + 1] = static_cast<uint16_t>(j);
    }
    d->freq[kT] = 0xFFFF;  // a sentinel above every frequency
    d->parent[LHD_ROOT] = 0;
}

// Halves the frequencies and rebuilds the tree with the leaves kept in their
// order; each new internal node goes after the last node whose frequency
// does not exceed its own, so the nodes stay sorted by frequency.
void rebuild(lhd_decoder_t* d) {
    uint32_t j = 0;
    for (uint32_t i = 0; i < kT; ++i) {
        if (d->child[i] >= kT) {
            d->freq[j] = static_cast<uint16_t>((d->freq[i] + 1) / 2);
            d->child[j] = d->child[i];
            ++j;
        }
    }
    for (uint32_t i = 0, n = LHD_SYMBOLS; n < kT; i += 2, ++n) {
        const uint32_t f = d->freq[i] + d->freq[i + 1];
        uint32_t k = n;
        while (k > 0 && f < d->freq[k - 1]) --k;
        const uint32_t moved = n - k;
        std::memmove(&d->freq[k + 1], &d->freq[k], moved * sizeof(uint16_t));
        std::memmove(&d->child[k + 1], &d->child[k], moved * sizeof(uint16_t));
        d->freq[k] = static_cast<uint16_t>(f);
        d->child[k] = static_cast<uint16_t>(i);
    }
    for (uint32_t i = 0; i < kT; ++i) {
        const uint32_t k = d->child[i];
        if (k >= kT)
            d->parent[k] = static_cast<uint16_t>(i);
        else
            d->parent[k] = d->parent[k + 1] = static_cast<uint16_t>(i);
    }
}

// Counts one more use of symbol c: each node on the way to the root gains
// one, first trading places with the farthest node of equal frequency so
// that the order by frequency holds.
void update(lhd_decoder_t* d, uint32_t c) {
    if (d->freq[LHD_ROOT] == kMaxFreq) rebuild(d);
    c = d->parent[c + kT];
    do {
        const uint32_t k = ++d->freq[c];
        uint32_t l = c + 1;
        if (k > d->freq[l]) {
            while (k > d->freq[l + 1]) ++l;
            d->freq[c] = d->freq[l];
            d->freq[l] = static_cast<uint16_t>(k);
            const uint32_t i = d->child[c];
            d->parent[i] = static_cast<uint16_t>(l);
            if (i < kT) d->parent[i + 1] = static_cast<uint16_t>(l);
            const uint32_t j = d->child[l];
            d->child[l] = static_cast<uint16_t>(i);
            d->parent[j] = static_cast<uint16_t>(c);
            if (j < kT) d->parent[j + 1] = static_cast<uint16_t>(c);
            d->child[c] = static_cast<uint16_t>(j);
            c = l;
        }
        c = d->parent[c];
    } while (c != 0);
}

}  // namespace

lhd_decoder_t* lzh_dynamic_create(uint64_t target, host_ctx_t* ctx) {
    auto* d = static_cast<lhd_decoder_t*>(host_calloc(1, sizeof(lhd_decoder_t), ctx));
    if (!d) return nullptr;
    if (!lz_output_create(&d->out, LHD_WINDOW, ' ', target, ctx)) {
        host_free(d, ctx);
        return nullptr;
    }
    build_position_table(d);
    start_tree(d);
    return d;
}

void lzh_dynamic_free(lhd_decoder_t* d, host_ctx_t* ctx) {
    if (!d) return;
    lz_output_free(&d->out, ctx);
    host_free(d, ctx);
}

PumpStatus lzh_dynamic_decode(lhd_decoder_t* d, lz_input_t* input) {
    if (!d || !input) return PumpStatus::BadData;
    lzh_bits_t& in = d->in;
    lz_output_t* o = &d->out;
    in.attach(input);
    PumpStatus st;
    for (;;) {
        if (!lz_may_decode(o, LHD_WINDOW, false, in.left(), input->final, &st)) break;
        // The tree is at most 313 levels deep in theory; the walk stops at a
        // leaf, each step taking one bit.
        uint32_t c = d->child[LHD_ROOT];
        while (c < kT) c = d->child[c + lzh_bits_get(in, 1)];
        c -= kT;
        if (in.overrun()) {
            st = PumpStatus::Truncated;
            break;
        }
        update(d, c);
        if (c < 256) {
            o->win.data[o->win.position++] = static_cast<uint8_t>(c);
            ++o->produced;
            continue;
        }
        const uint32_t top8 = lzh_bits_peek(in, 8);
        const uint32_t len = d->pos_len[top8];
        in.drop(len);
        const uint32_t pos = static_cast<uint32_t>(d->pos_high[top8]) << 6 | lzh_bits_get(in, 6);
        if (in.overrun()) {
            st = PumpStatus::Truncated;
            break;
        }
        const uint32_t at = o->win.position;
        const uint32_t src = (at + LHD_WINDOW - pos - 1) % LHD_WINDOW;
        lz_output_match(o, src, c - 253);
    }
    in.detach(input);
    return st;
}
