// The signatures each format defines once for the scanner and its reader:
// found where all their bytes are there, never read past what remains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/probes.h"

namespace {

struct SignatureCase {
    const char* what;
    int (*at)(const uint8_t*, uint64_t);
    std::string bytes;
};

TEST(Signatures, FoundOnlyWhenEveryByteIsThere) {
    const SignatureCase cases[] = {
        {"cabinet", cab_signature_at, "MSCF"},
        {"CHM", chm_signature_at, "ITSF"},
        {"XAR", xar_signature_at, "xar!"},
        {"Outlook store", pst_signature_at, "!BDN"},
        {"disk-image trailer", dmg_trailer_at, "koly"},
        {"WIM", wim_signature_at, std::string("MSWIM\0\0\0", 8)},
        {"ACE", ace_signature_at, "**ACE**"},
        {"PDF", pdf_signature_at, "%PDF-"},
        {"TNEF", tnef_signature_at, "\x78\x9F\x3E\x22"},
    };
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string buf = c.bytes + "tail";
        const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
        EXPECT_EQ(c.at(p, buf.size()), 1);
        EXPECT_EQ(c.at(p, c.bytes.size()), 1);
        EXPECT_EQ(c.at(p, c.bytes.size() - 1), 0);  // cut short
        std::string wrong = buf;
        wrong[c.bytes.size() - 1] ^= 0x20;
        EXPECT_EQ(c.at(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size()), 0);
    }
}

}  // namespace
