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
        {"SZDD", szdd_signature_at, "SZDD"},
        {"ar", ar_signature_at, "!<arch>"},
        {"ZOO tag", zoo_tag_at, "\xDC\xA7\xC4\xFD"},
        {"gzip", gzip_signature_at, "\x1F\x8B"},
        {"bzip2", bzip2_signature_at, "BZh"},
        {"xz", xz_signature_at, std::string("\xFD" "7zXZ\0\0", 7)},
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

// The signatures that tell a form or version apart answer which one.
TEST(Signatures, FormAndVersionSignatures) {
    const struct {
        int (*at)(const uint8_t*, uint64_t);
        std::string bytes;
        int found;
    } cases[] = {
        {cpio_signature_at, "070701", 1},
        {cpio_signature_at, "070707", 2},
        {cpio_signature_at, "070702", 0},  // the checksummed form is not taken
        {cpio_signature_at, "\xC7\x71", 0},  // nor the binary one
        {sapcar_signature_at, "CAR 2.00", 200},
        {sapcar_signature_at, "CAR 2.01", 201},
        {sapcar_signature_at, std::string("CAR\0" "2.01", 8), 201},
        {sapcar_signature_at, "CAR 2.02", 0},
        {sapcar_signature_at, "CAR_2.00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string buf = c.bytes + "tail";
        const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
        EXPECT_EQ(c.at(p, buf.size()), c.found);
        EXPECT_EQ(c.at(p, c.bytes.size()), c.found);
        EXPECT_EQ(c.at(p, c.bytes.size() - 1), 0);  // cut short
    }
}

}  // namespace
