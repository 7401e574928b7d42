#include "codecs/huffman_msb.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/huffman.h"

namespace {

// Writes n (a power of two) copies of e. Most runs are a few entries: the
// compiler's vectorised loop for any count spent more on its set-up than on
// the stores (a third of an LZX table build).
inline void fill(uint32_t* dst, uint32_t n, uint32_t e) {
    if (n < 4) {
        dst[0] = e;
        if (n == 2) dst[1] = e;
        return;
    }
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(e));
    if (n == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
        return;
    }
    for (uint32_t i = 0; i < n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), v);
    }
#else
    for (uint32_t i = 0; i < n; ++i) dst[i] = e;
#endif
}

}  // namespace

PumpStatus huff_make_table(uint32_t symbols, uint32_t bits, const uint8_t* lengths, uint32_t* table, uint32_t entries) {
    if (!lengths || !table || bits == 0 || bits > HUFM_MAX_LEN || entries < (1u << bits)) return PumpStatus::BadTable;
    uint32_t count[HUFF_MAX_LEN + 1];
    HuffKraft kraft = huff_count_lengths(lengths, symbols, count);
    if (kraft == HuffKraft::TooLong) return PumpStatus::BadTable;
    if (kraft != HuffKraft::Complete) {
        // Every lookup of an empty code finds 0; the refusals leave the main
        // level cleared as well.
        std::memset(table, 0, sizeof(uint32_t) << bits);
        return kraft == HuffKraft::Empty ? PumpStatus::Ok : PumpStatus::BadTable;
    }

    // A complete code writes every entry it can reach, so nothing is cleared
    // first (decoders rebuild their tables for every block; clearing 2^bits
    // entries each time cost more than the build). In canonical order the
    // codes of at most `bits` bits fill the main level from entry 0 up to
    // `direct`; every entry from there on is the prefix of longer codes and
    // gets a sub-table, which those codes fill completely.
    const uint32_t sub_bits = HUFM_MAX_LEN - bits;
    uint32_t direct = 0;
    for (uint32_t len = 1; len <= bits; ++len) direct += count[len] << (bits - len);
    const uint32_t links = (1u << bits) - direct;
    if (links && (uint64_t(links) << sub_bits) > entries - (1u << bits)) return PumpStatus::BadTable;
    for (uint32_t i = 0; i < links; ++i)
        table[direct + i] = ((1u << bits) + (i << sub_bits)) << 8 | HUFM_LINK;

    // First code of each length, canonical order: shorter codes first, then
    // by symbol.
    uint32_t next[HUFM_MAX_LEN + 2];
    next[1] = 0;
    for (uint32_t len = 1; len <= HUFM_MAX_LEN; ++len) next[len + 1] = (next[len] + count[len]) << 1;
    for (uint32_t sym = 0; sym < symbols; ++sym) {
        const uint32_t len = lengths[sym];
        if (!len) continue;
        const uint32_t code = next[len]++;
        const uint32_t leaf = sym << 8 | len;
        if (len <= bits) {
            fill(table + (code << (bits - len)), 1u << (bits - len), leaf);
            continue;
        }
        const uint32_t sub = table[code >> (len - bits)] >> 8;
        const uint32_t low = code & ((1u << (len - bits)) - 1);
        uint32_t* dst = table + sub + (low << (HUFM_MAX_LEN - len));
        for (uint32_t i = 0; i < (1u << (HUFM_MAX_LEN - len)); ++i) dst[i] = leaf;
    }
    return PumpStatus::Ok;
}

void huff_fill_single(uint32_t* table, uint32_t bits, uint32_t symbol) {
    const uint32_t e = symbol << 8 | HUFM_SINGLE;
    for (uint32_t i = 0; i < (1u << bits); ++i) table[i] = e;
}
