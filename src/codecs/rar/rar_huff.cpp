/*
 * Turns code lengths into the tables that rar_decode_number searches: a limit and a first index
 * per length, the symbols in code order, and a quick table indexed by the next bits. The
 * bit-length code is read from the input and built the same way.
 */
#include "codecs/rar/rar_huff.h"

#include <cstring>

void rar_make_decode_tables(const uint8_t* lengths, rar_decode_table_t* t, uint32_t n) {
    if (n > RAR_HUFF_MAX_SYMBOLS) n = RAR_HUFF_MAX_SYMBOLS;
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < n; ++i) ++count[lengths[i] & 15];
    // Unused symbols have no code and must not shift first[].
    count[0] = 0;
    t->count = n;
    t->quick = n >= 298 ? 10 : 7;
    t->limit[0] = 0;
    t->first[0] = 0;
    uint32_t running = 0;
    for (uint32_t len = 1; len < 16; ++len) {
        running += count[len];
        // Lengths 1, 2, 2 give limit[1] = 0x8000 and limit[2] = 0x10000, for the codes 0, 10 and
        // 11.
        t->limit[len] = running << (16 - len);
        running *= 2;
        t->first[len] = t->first[len - 1] + count[len - 1];
    }
    uint32_t place[16];
    std::memcpy(place, t->first, sizeof place);
    std::memset(t->symbols, 0, sizeof t->symbols);
    for (uint32_t i = 0; i < n; ++i)
        if (uint32_t len = lengths[i] & 15) t->symbols[place[len]++] = static_cast<uint16_t>(i);

    const uint32_t quick_size = 1u << t->quick;
    uint32_t len = 1;
    for (uint32_t c = 0; c < quick_size; ++c) {
        uint32_t field = c << (16 - t->quick);
        while (len < 16 && field >= t->limit[len]) ++len;
        t->quick_len[c] = static_cast<uint8_t>(len);
        uint32_t index = t->first[len < 16 ? len : 15] + ((field - t->limit[len - 1]) >> (16 - len));
        t->quick_sym[c] = index < n ? t->symbols[index] : 0;
    }
}

void rar_huff_read_bit_length_code(rar_decode_table_t* t, rar_bitinput_t* in) {
    uint8_t lengths[RAR_BIT_LENGTHS];
    for (uint32_t i = 0; i < RAR_BIT_LENGTHS;) {
        uint32_t len = in->bits(4);
        // 15 then 0 means a length of 15; 15 then 3 means five zeros, cut off at the 20th length.
        if (len == 15) {
            uint32_t zeros = in->bits(4);
            if (zeros) {
                for (zeros += 2; zeros > 0 && i < RAR_BIT_LENGTHS; --zeros) lengths[i++] = 0;
                continue;
            }
        }
        lengths[i++] = static_cast<uint8_t>(len);
    }
    rar_make_decode_tables(lengths, t, RAR_BIT_LENGTHS);
}
