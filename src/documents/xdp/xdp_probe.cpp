// The scanner's XDP test (xdp_probe.h).
#include "documents/xdp/xdp_probe.h"

#include <cstring>

namespace {

constexpr char kElement[] = "<xdp:xdp ";
constexpr char kDeclaration[] = "<?xml ";
constexpr char kName[] = "xdp";
constexpr uint64_t kDeclarationLen = sizeof kDeclaration - 1, kNameLen = sizeof kName - 1;
// The root element's name is looked for in the first line only: from behind
// the declaration's opening to at most this far into the file.
constexpr uint64_t kFirstLine = 58;

bool starts(const uint8_t* p, uint64_t n, const char* text, uint64_t len) {
    return n >= len && std::memcmp(p, text, len) == 0;
}

}  // namespace

int xdp_element_at(const uint8_t* p, uint64_t rem) {
    return p && starts(p, rem, kElement, sizeof kElement - 1);
}

int xdp_declaration_at(const uint8_t* p, uint64_t rem) {
    if (!p || !starts(p, rem, kDeclaration, kDeclarationLen) || rem - kDeclarationLen < kNameLen) return 0;
    const uint64_t last = (rem - kDeclarationLen < kFirstLine ? rem - kDeclarationLen : kFirstLine) - kNameLen;
    for (uint64_t k = kDeclarationLen; k <= last; ++k)
        if (std::memcmp(p + k, kName, kNameLen) == 0) return 1;
    return 0;
}
