// Test-side helpers for HFS volumes: names in UTF-8, and a builder of small
// HFS+ volumes from bytes for the cases no tool makes (compressed files,
// overflow extents, startup files, wrappers, damaged trees).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hfstest {

// A member name as the module hands it: UTF-16LE (HFS+) to UTF-8.
inline std::string utf8_of(const std::string& u16) {
    std::string s;
    for (size_t i = 0; i + 1 < u16.size(); i += 2) {
        uint32_t c = static_cast<uint8_t>(u16[i]) | static_cast<uint8_t>(u16[i + 1]) << 8;
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            s.push_back(static_cast<char>(0xC0 | c >> 6));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xE0 | c >> 12));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return s;
}

}  // namespace hfstest
