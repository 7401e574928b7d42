// Writes TNEF streams for the tests: no free tool makes them, so the
// attributes are put together here.
#pragma once

#include <cstdint>
#include <string>

#include "support/bytes.h"

namespace ulmtest::tnef {

inline void put_le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes attr(uint8_t level, uint16_t id, uint16_t type, const Bytes& value) {
    Bytes b{level};
    put_le(b, id, 2);
    put_le(b, type, 2);
    put_le(b, value.size(), 4);
    b.insert(b.end(), value.begin(), value.end());
    uint32_t sum = 0;
    for (uint8_t c : value) sum += c;
    put_le(b, sum & 0xFFFF, 2);
    return b;
}

inline Bytes head() {
    Bytes b;
    put_le(b, 0x223E9F78, 4);
    put_le(b, 0x1234, 2);
    return ulmtest::concat(b, attr(1, 0x9006, 8, {0, 0, 1, 0}));
}

// The MAPI properties of an attachment, with its long file name (what the
// tnef tool names files by).
inline Bytes mapi_name(const std::string& name) {
    Bytes b;
    put_le(b, 1, 4);
    put_le(b, 0x001E, 2);
    put_le(b, 0x3707, 2);
    put_le(b, 1, 4);
    put_le(b, name.size() + 1, 4);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    while (b.size() % 4) b.push_back(0);
    return b;
}

inline Bytes attachment(const std::string& title, const Bytes& data) {
    Bytes b = attr(2, 0x9002, 6, Bytes(14, 0));
    b = ulmtest::concat(b, attr(2, 0x8010, 1, bytes_of(title + std::string(1, '\0'))));
    b = ulmtest::concat(b, attr(2, 0x800F, 6, data));
    return ulmtest::concat(b, attr(2, 0x9005, 6, mapi_name(title)));
}

}  // namespace ulmtest::tnef
