/*
 * Decodes blocks of Huffman-coded literals and matches into a history window. When block_left is
 * zero the loop reads a header, which replaces the code tables, and then takes one symbol per pass
 * until the count is used up. The tables, the count and any pending match stay in the decoder, so
 * decoding can stop for input or output and resume at the next symbol. Matches are only started
 * here; lz_may_decode finishes those cut by the window's end.
 */
#include "codecs/lzh/lzh_static.h"

#include <cstring>

#include "util/host_mem.h"

const lhs_params_t LHS_ARJ = {26624, 17, 5, 0, 0};
const lhs_params_t LHS_ZOO = {8192, 14, 4, 0, 1};

bool lhs_params_lzh(char digit, lhs_params_t* out) {
    switch (digit) {
        case '4': *out = {8192, 13, 4, ' ', 0}; return true;
        case '5': *out = {16384, 14, 4, ' ', 0}; return true;
        case '6': *out = {65536, 16, 5, ' ', 0}; return true;
        case '7': *out = {131072, 17, 5, ' ', 0}; return true;
        default: return false;
    }
}

lhs_decoder_t* lzh_static_create(const lhs_params_t* prm, uint64_t target, host_ctx_t* ctx) {
    // The np limit keeps position lengths inside pt_len, which has LHS_NT entries and serves both
    // the pre-tree and the position code.
    if (!prm || prm->np > LHS_MAX_NP || prm->np < 2) return nullptr;
    auto* d = static_cast<lhs_decoder_t*>(host_calloc(1, sizeof(lhs_decoder_t), ctx));
    if (!d) return nullptr;
    d->prm = *prm;
    if (!lz_output_create(&d->out, prm->window, prm->fill, target, ctx)) {
        host_free(d, ctx);
        return nullptr;
    }
    return d;
}

void lzh_static_free(lhs_decoder_t* d, host_ctx_t* ctx) {
    if (!d) return;
    lz_output_free(&d->out, ctx);
    host_free(d, ctx);
}

namespace {

// Lengths of the pre-tree or the position code: a count of `nbit` bits (0:
// one symbol in the next nbit bits, coded with no bits); each length in 3
// bits, 7 growing by one for every 1 bit that follows; after the length at
// index `special` - 1 a 2-bit count of zero lengths (special 0: none).
bool read_pt_len(lzh_bits_t& in, uint8_t* lens, uint32_t* table, uint32_t nn, uint32_t nbit, uint32_t special) {
    uint32_t n = lzh_bits_get(in, nbit);
    if (n == 0) {
        uint32_t c = lzh_bits_get(in, nbit);
        if (c >= nn) return false;
        std::memset(lens, 0, nn);
        huff_fill_single(table, LHS_PT_BITS, c);
        return true;
    }
    if (n > nn) n = nn;
    uint32_t i = 0;
    while (i < n) {
        // Bits 111 110 give c = 9: 7 plus two 1 bits. Dropping c - 3 = 6 bits takes the three
        // length bits, both ones and the closing 0.
        const uint32_t top = lzh_bits_peek(in, 16);
        uint32_t c = top >> 13;
        if (c == 7) {
            for (uint32_t mask = 1u << 12; mask & top; mask >>= 1) ++c;
            in.drop(c - 3);
        } else {
            in.drop(3);
        }
        if (c > HUFM_MAX_LEN) return false;
        lens[i++] = static_cast<uint8_t>(c);
        // i is already past the stored length, so special 3 acts after indexes 0 to 2, and special
        // 0 never matches.
        if (i == special) {
            uint32_t z = lzh_bits_get(in, 2);
            while (z-- && i < n) lens[i++] = 0;
        }
    }
    std::memset(lens + i, 0, nn - i);
    // The capacity is that of pt_table, which is sized for LHS_NT symbols whichever alphabet is
    // being read.
    return huff_make_table(nn, LHS_PT_BITS, lens, table, hufm_table_entries(LHS_PT_BITS, LHS_NT)) == PumpStatus::Ok;
}

bool read_c_len(lhs_decoder_t* d) {
    lzh_bits_t& in = d->in;
    uint32_t n = lzh_bits_get(in, 9);
    if (n == 0) {
        uint32_t c = lzh_bits_get(in, 9);
        if (c >= LHS_NC) return false;
        std::memset(d->c_len, 0, LHS_NC);
        huff_fill_single(d->c_table, LHS_C_BITS, c);
        return true;
    }
    // A 9-bit count reaches 511; the alphabet has 510 symbols.
    if (n > LHS_NC) n = LHS_NC;
    uint32_t i = 0;
    while (i < n) {
        in.refill();
        uint32_t e = huff_entry(d->pt_table, LHS_PT_BITS, in.top16());
        if (!e) return false;
        in.drop(e & HUFM_LEN_MASK);
        uint32_t c = e >> 8;
        if (c > 2) {
            // Pre-tree symbols 0 to 2 stand for runs of zeros, so real lengths are shifted by two:
            // symbol 3 means length 1.
            d->c_len[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        // Run lengths are 1, 3 to 18, or 20 to 531; the loop below cuts a run that would pass n.
        uint32_t run = c == 0 ? 1 : c == 1 ? lzh_bits_get(in, 4) + 3 : lzh_bits_get(in, 9) + 20;
        while (run-- && i < n) d->c_len[i++] = 0;
    }
    std::memset(d->c_len + i, 0, LHS_NC - i);
    return huff_make_table(LHS_NC, LHS_C_BITS, d->c_len, d->c_table, hufm_table_entries(LHS_C_BITS, LHS_NC)) ==
           PumpStatus::Ok;
}

PumpStatus read_block_header(lhs_decoder_t* d) {
    uint32_t count = lzh_bits_get(d->in, 16);
    if (count == 0 && d->prm.zero_count_ends) {
        if (d->in.overrun()) {
            d->cut_in = LHS_CUT_HEADER;
            return PumpStatus::Truncated;
        }
        // Kept in the decoder so that a later call answers End instead of reading another header.
        d->ended = 1;
        return PumpStatus::End;
    }
    d->block_left = count ? count : 65536;
    // The order matters: read_c_len decodes through the pre-tree in pt_table, and the position
    // code then overwrites that same table for the block's symbols.
    bool ok = read_pt_len(d->in, d->pt_len, d->pt_table, LHS_NT, 5, 3) && read_c_len(d) &&
              read_pt_len(d->in, d->pt_len, d->pt_table, d->prm.np, d->prm.pbit, 0);
    // Tested before ok, because zero bits read past the end can also make a table fail, and that
    // case must be reported as Truncated.
    if (d->in.overrun()) {
        d->cut_in = LHS_CUT_HEADER;
        return PumpStatus::Truncated;
    }
    return ok ? PumpStatus::NeedsInput : PumpStatus::BadTable;  // NeedsInput: go on
}

}  // namespace

PumpStatus lzh_static_decode(lhs_decoder_t* d, lz_input_t* input) {
    if (!d || !input) return PumpStatus::BadData;
    lzh_bits_t& in = d->in;
    lz_output_t* o = &d->out;
    in.attach(input);
    PumpStatus st = PumpStatus::NeedsInput;
    const uint32_t size = o->win.size;
    for (;;) {
        if (!lz_may_decode(o, size, d->ended, in.left(), input->final, &st)) break;
        if (d->block_left == 0) {
            st = read_block_header(d);
            if (st != PumpStatus::NeedsInput) break;
            // Goes back through lz_may_decode, since the header may have used up the input margin
            // a symbol needs.
            continue;
        }
        // One refill covers a symbol: 16 bits of code, 16 of position code
        // and 15 extra bits stay below the 57 it guarantees.
        in.refill();
        uint32_t e = huff_entry(d->c_table, LHS_C_BITS, in.top16());
        if (!e) {
            st = PumpStatus::BadData;
            break;
        }
        in.drop(e & HUFM_LEN_MASK);
        uint32_t c = e >> 8;
        --d->block_left;
        if (in.overrun()) {
            d->cut_in = LHS_CUT_SYMBOL;
            st = PumpStatus::Truncated;
            break;
        }
        if (c < 256) {
            o->win.data[o->win.position++] = static_cast<uint8_t>(c);
            ++o->produced;
            continue;
        }
        uint32_t pe = huff_entry(d->pt_table, LHS_PT_BITS, in.top16());
        if (!pe) {
            st = PumpStatus::BadData;
            break;
        }
        in.drop(pe & HUFM_LEN_MASK);
        uint32_t p = pe >> 8;
        // For p = 5 this is 16 plus 4 extra bits, so dist runs from 16 to 31.
        uint32_t dist = p > 1 ? (1u << (p - 1)) + lzh_bits_get(in, p - 1) : p;
        if (in.overrun()) {
            d->cut_in = LHS_CUT_POSITION;
            st = PumpStatus::Truncated;
            break;
        }
        // dist is the distance minus one, so size - 1 is the farthest byte the window still holds.
        if (dist >= size) {
            st = PumpStatus::BadData;
            break;
        }
        uint32_t pos = o->win.position;
        // Wraps below index 0: pos 10 and dist 20 in an 8192-byte window give 10 + 8192 - 21 =
        // 8181.
        uint32_t src = pos >= dist + 1 ? pos - dist - 1 : pos + size - dist - 1;
        lz_output_match(o, src, c - 253);
    }
    in.detach(input);
    return st;
}
