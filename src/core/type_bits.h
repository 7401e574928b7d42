// The type filter's shape: six 32-bit words with one bit per detectable type
// (see core/type_filter.h for what each word holds).
#pragma once

#include <cstdint>

struct arc_type_filter_t {
    uint32_t w[6];
};

struct arc_type_bit_t {
    uint8_t word;
    uint32_t bit;  // 0: the type has no bit (JAR, unknown ids)
};
