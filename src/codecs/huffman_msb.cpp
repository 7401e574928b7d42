#include "codecs/huffman_msb.h"

#include <cstring>

#include "codecs/huffman.h"
#include "abi.h"

int huff_make_table(uint32_t symbols, uint32_t bits, const uint8_t* lengths, uint32_t* table, uint32_t entries) {
    if (!lengths || !table || bits == 0 || bits > HUFM_MAX_LEN || entries < (1u << bits)) return ARCERR_BAD_TABLE;
    uint32_t count[HUFF_MAX_LEN + 1];
    HuffKraft kraft = huff_count_lengths(lengths, symbols, count);
    if (kraft == HuffKraft::TooLong) return ARCERR_BAD_TABLE;
    std::memset(table, 0, sizeof(uint32_t) << bits);
    if (kraft == HuffKraft::Empty) return 0;
    if (kraft != HuffKraft::Complete) return ARCERR_BAD_TABLE;

    // First code of each length, canonical order: shorter codes first, then
    // by symbol.
    uint32_t next[HUFM_MAX_LEN + 2];
    next[1] = 0;
    for (uint32_t len = 1; len <= HUFM_MAX_LEN; ++len) next[len + 1] = (next[len] + count[len]) << 1;
    const uint32_t sub_bits = HUFM_MAX_LEN - bits;
    uint32_t next_sub = 1u << bits;
    for (uint32_t sym = 0; sym < symbols; ++sym) {
        const uint32_t len = lengths[sym];
        if (!len) continue;
        const uint32_t code = next[len]++;
        const uint32_t leaf = sym << 8 | len;
        if (len <= bits) {
            const uint32_t first = code << (bits - len);
            for (uint32_t i = 0; i < (1u << (bits - len)); ++i) table[first + i] = leaf;
            continue;
        }
        const uint32_t prefix = code >> (len - bits);
        if (!(table[prefix] & HUFM_LINK)) {
            if (next_sub > entries || (1u << sub_bits) > entries - next_sub) return ARCERR_BAD_TABLE;
            std::memset(table + next_sub, 0, sizeof(uint32_t) << sub_bits);
            table[prefix] = next_sub << 8 | HUFM_LINK;
            next_sub += 1u << sub_bits;
        }
        const uint32_t sub = table[prefix] >> 8;
        const uint32_t low = code & ((1u << (len - bits)) - 1);
        const uint32_t first = low << (HUFM_MAX_LEN - len);
        for (uint32_t i = 0; i < (1u << (HUFM_MAX_LEN - len)); ++i) table[sub + first + i] = leaf;
    }
    return 0;
}

void huff_fill_single(uint32_t* table, uint32_t bits, uint32_t symbol) {
    const uint32_t e = symbol << 8 | HUFM_SINGLE;
    for (uint32_t i = 0; i < (1u << bits); ++i) table[i] = e;
}
