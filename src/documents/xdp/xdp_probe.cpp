// The scanner's XDP tests (xdp_probe.h).
#include "documents/xdp/xdp_probe.h"

#include <cstring>

// Two stateless tests over the bytes at p: the element test is one prefix compare, while the
// declaration test needs its prefix first and then searches behind it for the bare name,
// case-sensitively.
const char xdp_element[] = "<xdp:xdp ";
const char xdp_declaration[] = "<?xml ";
const char xdp_name[] = "xdp";

namespace {

// sizeof counts the closing NUL, so one less leaves the 9 bytes to compare.
constexpr uint64_t kElementLen = sizeof xdp_element - 1;
constexpr uint64_t kDeclarationLen = sizeof xdp_declaration - 1, kNameLen = sizeof xdp_name - 1;

}  // namespace

ProbeAnswer xdp_element_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, reinterpret_cast<const uint8_t*>(xdp_element), kElementLen);
}

ProbeAnswer xdp_declaration_probe_at(const uint8_t* p, uint64_t rem) {
    const ProbeAnswer opens = probe_bytes(p, rem, 0, reinterpret_cast<const uint8_t*>(xdp_declaration), kDeclarationLen);
    if (opens != ProbeAnswer::Yes) return opens;
    // Also keeps the subtraction of kNameLen below from wrapping.
    if (rem - kDeclarationLen < kNameLen) return ProbeAnswer::NeedMore;
    // The name lies on the first line, within the bytes shown.
    const uint64_t last = (rem - kDeclarationLen < XDP_FIRST_LINE ? rem - kDeclarationLen : XDP_FIRST_LINE) - kNameLen;
    // With 64 bytes or more, k runs from 6 to 55, so the last compare ends at byte 57.
    for (uint64_t k = kDeclarationLen; k <= last; ++k)
        if (std::memcmp(p + k, xdp_name, kNameLen) == 0) return ProbeAnswer::Yes;
    return ProbeAnswer::No;
}
