#include "codecs/inflate/inflate_table.h"

#include <cstring>

namespace {

enum : uint32_t { MAX_SYMBOLS = 320 };

struct ByteReversal {
    uint8_t v[256];
    constexpr ByteReversal() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = 0;
            for (uint32_t b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
            v[i] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ByteReversal kReversed;

// The len-bit code read least-significant bit first (len <= 16).
uint32_t reverse_bits(uint32_t code, uint32_t len) {
    const uint32_t r16 = uint32_t{kReversed.v[code & 0xFF]} << 8 | kReversed.v[(code >> 8) & 0xFF];
    return r16 >> (16 - len);
}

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
            table[reverse_bits(code, len)] = entry_of(info[sorted[k]], len);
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
            const uint32_t rev = reverse_bits(code, len);
            const uint32_t prefix = rev & (size - 1);
            if (prefix != cur_prefix) {
                // Grow until the codes left fill it (canonical order packs them).
                uint32_t bits = len - root;
                int32_t room = 1 << bits;
                while (bits + root < max_len) {
                    room -= static_cast<int32_t>(remaining[bits + root]);
                    if (room <= 0) break;
                    ++bits;
                    room <<= 1;
                }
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

