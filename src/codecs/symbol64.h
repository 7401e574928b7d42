// The reverse table of a text encoding with 64 symbols (base64, BinHex 4.0's
// 6-bit layer, xxencode): each byte's 6-bit value, which is its place in the
// alphabet, and SYMBOL64_NONE for every byte outside the alphabet. Each
// decoder writes its alphabet once, beside it, and builds its table here at
// compile time.
#pragma once

#include <cstdint>

enum : uint8_t { SYMBOL64_NONE = 0xFF };

struct symbol64_table_t {
    uint8_t value[256];
};

// alphabet: the 64 symbols in the order of their values.
constexpr symbol64_table_t symbol64_table(const char (&alphabet)[65]) {
    symbol64_table_t t{};
    for (auto& v : t.value) v = SYMBOL64_NONE;
    for (uint8_t i = 0; i < 64; ++i) t.value[static_cast<uint8_t>(alphabet[i])] = i;
    return t;
}

// The bytes that have a value: 64 unless the alphabet names a byte twice
// (each table's static_assert).
constexpr uint32_t symbol64_count(const symbol64_table_t& t) {
    uint32_t n = 0;
    for (const uint8_t v : t.value) n += v != SYMBOL64_NONE;
    return n;
}
