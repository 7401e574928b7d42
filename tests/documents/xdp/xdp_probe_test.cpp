// The scanner's XDP test: the element decides at once (1), a declaration
// whose first line names xdp only when no later test fires (2).
#include <string>

#include <gtest/gtest.h>

#include "documents/xdp/xdp_probe.h"

namespace ulmtest {
namespace {

// 1 for the element, 2 for a declaration naming xdp, else 0.
int xdp_probe(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    if (xdp_element_probe_at(p, s.size()) == ProbeAnswer::Yes) return 1;
    return xdp_declaration_probe_at(p, s.size()) == ProbeAnswer::Yes ? 2 : 0;
}

TEST(XdpProbe, ElementAndDeclaration) {
    EXPECT_EQ(xdp_probe("<xdp:xdp xmlns:xdp=\"x\">"), 1);
    EXPECT_EQ(xdp_probe("<xdp:xdp>"), 0);  // the name must end in a blank
    EXPECT_EQ(xdp_probe("<?xml version=\"1.0\"?><xdp:xdp>"), 0);  // "xdp" ends within the last 6 bytes
    EXPECT_EQ(xdp_probe("<?xml version=\"1.0\"?><xdp:xdp xmlns:xdp=\"x\">"), 2);
    // "xdp" may start at offset 55 at the latest.
    std::string decl = "<?xml " + std::string(49, ' ');
    EXPECT_EQ(xdp_probe(decl + "xdp" + std::string(40, ' ')), 2);
    EXPECT_EQ(xdp_probe(decl + " xdp" + std::string(40, ' ')), 0);
    // Short windows: the name must lie within rem - 6 bytes.
    EXPECT_EQ(xdp_probe("<?xml xdp"), 0);
    EXPECT_EQ(xdp_probe("<?xml xdp      "), 2);
    EXPECT_EQ(xdp_probe("<?xml "), 0);
}

}  // namespace
}  // namespace ulmtest
