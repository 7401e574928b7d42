#include "codecs/inflate/inflate_table.h"

#include <cstring>

namespace {

enum : uint32_t { MAX_SYMBOLS = 320 };

// An entry no code reaches: it claims the whole index width, so a decoder
// short of input asks for more bits before it calls the data bad.
uint32_t unused_entry(uint32_t width) { return INF_INVALID | width << 8 | width; }

uint32_t entry_of(uint32_t info, uint32_t len) { return (info & ~63u) | len << 8 | ((info & 63) + len); }

}  // namespace

HuffBuild inflate_table_build(uint32_t* table, uint32_t cap, uint32_t root, const uint8_t* lens, uint32_t n,
                              const uint32_t* info) {
    if (n > MAX_SYMBOLS || root == 0 || root > 15) return HuffBuild::NoRoom;
    uint32_t count[HUFF_MAX_LEN + 1];
    const HuffKraft kraft = huff_count_lengths(lens, n, count);
    if (kraft == HuffKraft::TooLong) return HuffBuild::TooLong;
    if (kraft == HuffKraft::OverFull) return HuffBuild::OverSubscribed;
    uint32_t max_len = 0;
    for (uint32_t len = 1; len <= HUFF_MAX_LEN; ++len)
        if (count[len]) max_len = len;

    const uint32_t size = 1u << root;
    if (size > cap) return HuffBuild::NoRoom;
    uint16_t sorted[MAX_SYMBOLS];
    huff_sort_canonical(lens, n, count, sorted);

    uint32_t remaining[HUFF_MAX_LEN + 1];
    for (uint32_t len = 0; len <= HUFF_MAX_LEN; ++len) remaining[len] = count[len];

    // The main level grows by doubling: once table[0, 2^L) holds every code
    // of up to L bits, its copy fills [2^L, 2^(L+1)) (an L-bit code repeats
    // every 2^L entries), and the (L+1)-bit codes then take their own
    // entries. Entries no code reaches keep the unused entry they start as.
    // Bulk copies instead of a strided store for every repeat of a code.
    table[0] = unused_entry(root);
    uint32_t code = 0, k = 0;
    for (uint32_t len = 1, filled = 1; len <= root; ++len, code <<= 1, filled <<= 1) {
        std::memcpy(table + filled, table, filled * sizeof *table);
        for (uint32_t c = 0; c < count[len]; ++c, ++code, ++k)
            table[huff_reverse(code, len)] = entry_of(info[sorted[k]], len);
    }
    const HuffBuild done = kraft == HuffKraft::Incomplete ? HuffBuild::Incomplete : HuffBuild::Ok;

    // Longer codes: a subtable per root prefix, sized for the codes that
    // share it.
    uint32_t next = size;        // where the next subtable goes
    uint32_t cur_prefix = size;  // root bits of the open subtable (none yet)
    uint32_t cur_base = 0, cur_bits = 0;
    for (uint32_t len = root + 1; len <= max_len; ++len, code <<= 1) {
        for (uint32_t c = 0; c < count[len]; ++c, ++code, ++k) {
            const uint32_t e = entry_of(info[sorted[k]], len);
            const uint32_t rev = huff_reverse(code, len);
            const uint32_t prefix = rev & (size - 1);
            if (prefix != cur_prefix) {
                const uint32_t bits = huff_subtable_bits(remaining, len, root, max_len);
                if (next + (1u << bits) > cap || next > 0xFFFF) return HuffBuild::NoRoom;
                // A complete code fills every subtable entry.
                if (kraft != HuffKraft::Complete)
                    for (uint32_t i = 0; i < (1u << bits); ++i) table[next + i] = unused_entry(root + bits);
                table[prefix] = next << 16 | INF_SUBTABLE | bits << 8 | root;
                cur_prefix = prefix;
                cur_base = next;
                cur_bits = bits;
                next += 1u << bits;
            }
            if (len - root > cur_bits) return HuffBuild::NoRoom;
            for (uint32_t i = rev >> root; i < (1u << cur_bits); i += 1u << (len - root)) table[cur_base + i] = e;
            --remaining[len];
        }
    }
    return done;
}

