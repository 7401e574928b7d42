// Byte strings for building test inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulmtest {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace ulmtest
