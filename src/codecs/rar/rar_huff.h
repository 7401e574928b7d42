// Decode tables of the RAR 2.9 and 5.0 Huffman codes: canonical codes read
// most significant bit first, matched by left-justified 16-bit limits, with
// a quick table for the codes of up to `quick` bits (10 for the literal
// alphabets, whose codes are short and frequent, 7 for the others).
//
// Any set of lengths builds: an incomplete or over-full set (damaged data)
// decodes to some symbol, never outside the alphabet, so a damaged stream
// decodes to garbage and runs out rather than failing mid-way.
#pragma once

#include <cstdint>

#include "codecs/rar/rar_bits.h"

enum : uint32_t {
    RAR_HUFF_MAX_SYMBOLS = 306,
    RAR_HUFF_QUICK_MAX = 10,
};

struct rar_decode_table_t {
    uint32_t count;      // symbols of the alphabet
    uint32_t quick;      // bits of the quick table
    uint32_t limit[16];  // limit[L]: first left-justified value past the codes of length <= L
    uint32_t first[16];  // first[L]: index in symbols of the first code of length L
    uint8_t quick_len[1u << RAR_HUFF_QUICK_MAX];
    uint16_t quick_sym[1u << RAR_HUFF_QUICK_MAX];
    uint16_t symbols[RAR_HUFF_MAX_SYMBOLS];
};

// lengths[0..n) (0 = unused; only the low 4 bits count), n <= 306.
void rar_make_decode_tables(const uint8_t* lengths, rar_decode_table_t* t, uint32_t n);

// Reads the 20 code lengths of the bit-length code that 2.9 and 5.0 tables
// start with (a 15 followed by a nonzero count is a run of zeros) and
// builds its table. The caller has made sure the input holds them.
enum : uint32_t { RAR_BIT_LENGTHS = 20 };
void rar_huff_read_bit_length_code(rar_decode_table_t* t, rar_bitinput_t* in);

// The next symbol; a code the table does not hold gives some symbol of
// the alphabet.
inline uint32_t rar_decode_number(const rar_decode_table_t* t, rar_bitinput_t* in) {
    uint32_t field = rar_getbits(in) & 0xFFFE;
    if (field < t->limit[t->quick]) {
        uint32_t c = field >> (16 - t->quick);
        rar_addbits(in, t->quick_len[c]);
        return t->quick_sym[c];
    }
    uint32_t len = t->quick + 1;
    while (len < 15 && field >= t->limit[len]) ++len;
    rar_addbits(in, len);
    uint32_t index = t->first[len] + ((field - t->limit[len - 1]) >> (16 - len));
    return index < t->count ? t->symbols[index] : 0;
}
