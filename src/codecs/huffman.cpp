/*
 * Turns code lengths into a decode table indexed by input bits, low bit first. huff_build
 * classifies the lengths, sorts the symbols into canonical order and hands out consecutive codes,
 * reversing each to find its index. Codes of at most root bits are repeated across the main level;
 * longer ones go into subtables appended behind it, sized from the codes not yet placed.
 */
#include "codecs/huffman.h"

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

// An entry that no code reaches; its length is the whole index width, so a
// decoder short of input asks for more bits before it calls the data bad.
uint32_t invalid_entry(uint32_t width) { return huff_symbol(0, 0, HUFF_INVALID) | width; }

}  // namespace

HuffKraft huff_count_lengths(const uint8_t* lens, uint32_t n, uint32_t* count) {
    for (uint32_t len = 0; len <= HUFF_MAX_LEN; ++len) count[len] = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (lens[i] > HUFF_MAX_LEN) return HuffKraft::TooLong;
        ++count[lens[i]];
    }
    count[0] = 0;
    int32_t left = 1;
    bool any = false;
    for (uint32_t len = 1; len <= HUFF_MAX_LEN; ++len) {
        // left is the free code space, counted in codes of this length. Lengths 1, 2, 2 give 1,
        // then 0: complete. Three codes of length 1 give -1: over-full.
        left = left * 2 - static_cast<int32_t>(count[len]);
        if (left < 0) return HuffKraft::OverFull;
        any = any || count[len];
    }
    if (!any) return HuffKraft::Empty;
    return left > 0 ? HuffKraft::Incomplete : HuffKraft::Complete;
}

uint32_t huff_reverse(uint32_t code, uint32_t len) {
    // Reverses all 16 bits, then shifts out the padding: code 110 with len 3 becomes 0x6000, and
    // 0x6000 >> 13 is 011.
    const uint32_t r16 = uint32_t{kReversed.v[code & 0xFF]} << 8 | kReversed.v[(code >> 8) & 0xFF];
    return r16 >> (16 - len);
}

uint32_t huff_subtable_bits(const uint32_t* remaining, uint32_t len, uint32_t root, uint32_t max_len) {
    // With root 10, a first code of 11 bits and 1, 1 and 2 codes left of 11, 12 and 13 bits, room
    // stays above 0 after each length and bits grows from 1 to 3.
    uint32_t bits = len - root;
    int32_t room = 1 << bits;
    while (bits + root < max_len) {
        room -= static_cast<int32_t>(remaining[bits + root]);
        if (room <= 0) break;
        ++bits;
        room <<= 1;
    }
    return bits;
}

void huff_sort_canonical(const uint8_t* lens, uint32_t n, const uint32_t* count, uint16_t* sorted) {
    uint32_t offs[HUFF_MAX_LEN + 2] = {};
    for (uint32_t len = 1; len <= HUFF_MAX_LEN; ++len) offs[len + 1] = offs[len] + count[len];
    // Scanning symbols upwards keeps equal lengths in symbol order: lengths 2, 1, 2 sort to 1, 0,
    // 2.
    for (uint32_t i = 0; i < n; ++i)
        if (lens[i]) sorted[offs[lens[i]]++] = static_cast<uint16_t>(i);
}

HuffBuild huff_build(uint32_t* table, uint32_t cap, uint32_t root, const uint8_t* lens, uint32_t n,
                     const uint32_t* info, uint32_t* used) {
    if (used) *used = 0;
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
    for (uint32_t i = 0; i < size; ++i) table[i] = invalid_entry(root);
    if (max_len == 0) {
        if (used) *used = size;
        return HuffBuild::Ok;
    }

    uint16_t sorted[MAX_SYMBOLS];
    huff_sort_canonical(lens, n, count, sorted);

    uint32_t remaining[HUFF_MAX_LEN + 1];
    for (uint32_t len = 0; len <= HUFF_MAX_LEN; ++len) remaining[len] = count[len];

    uint32_t next = size;        // where the next subtable goes
    uint32_t cur_prefix = size;  // root bits of the open subtable (none yet)
    uint32_t cur_base = 0, cur_bits = 0;
    uint32_t code = 0, k = 0;
    for (uint32_t len = 1; len <= max_len; ++len, code <<= 1) {
        for (uint32_t c = 0; c < count[len]; ++c, ++code, ++k) {
            uint32_t sym = sorted[k];
            uint32_t e = (info ? info[sym] : huff_symbol(sym, 0, 0)) | len;
            uint32_t rev = huff_reverse(code, len);
            if (len <= root) {
                // The index bits above the code are free, so its entry repeats every 1 << len
                // slots: with root 3, code 10 reverses to 01 and fills entries 1 and 5.
                for (uint32_t i = rev; i < size; i += 1u << len) table[i] = e;
            } else {
                uint32_t prefix = rev & (size - 1);
                // Canonical order keeps codes with the same root bits together, so one open
                // subtable is enough.
                if (prefix != cur_prefix) {
                    const uint32_t bits = huff_subtable_bits(remaining, len, root, max_len);
                    // A link keeps the offset in its upper 16 bits, so a subtable cannot start
                    // beyond 0xFFFF.
                    if (next + (1u << bits) > cap || next > 0xFFFF) return HuffBuild::NoRoom;
                    for (uint32_t i = 0; i < (1u << bits); ++i) table[next + i] = invalid_entry(root + bits);
                    table[prefix] = huff_symbol(next, bits, HUFF_SUBTABLE) | root;
                    cur_prefix = prefix;
                    cur_base = next;
                    cur_bits = bits;
                    next += 1u << bits;
                }
                if (len - root > cur_bits) return HuffBuild::NoRoom;
                // The root bits are dropped from the index, but e keeps the full code length, as
                // the lookup returns this entry in place of the link.
                for (uint32_t i = rev >> root; i < (1u << cur_bits); i += 1u << (len - root)) table[cur_base + i] = e;
            }
            // Lowered only after placing, because huff_subtable_bits must still count the code
            // that opens the subtable.
            --remaining[len];
        }
    }
    if (used) *used = next;
    return kraft == HuffKraft::Incomplete ? HuffBuild::Incomplete : HuffBuild::Ok;
}
