// The formats' detection tests in their two shapes: a position test answers
// from the bytes it is shown, and asks for more while they end before it can
// tell; the core's declarations of every test are held to their folders'.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archives/ace/ace_probe.h"
#include "archives/arj/arj_probe.h"
#include "archives/bzip2/bz2_probe.h"
#include "archives/gzip/gzip_probe.h"
#include "archives/lzh/lzh_probe.h"
#include "archives/rar/rar_probe.h"
#include "archives/sevenz/sevenz_probe.h"
#include "archives/szdd/szdd_probe.h"
#include "archives/xar/xar_probe.h"
#include "archives/xz/xz_probe.h"
#include "archives/zip/zip_probe.h"
#include "archives/zoo/zoo_probe.h"
#include "documents/pdf/pdf_probe.h"
#include "documents/xdp/xdp_probe.h"
#include "installers/autoit/au3_probe.h"
#include "installers/cfb/cfb_probe.h"
#include "installers/inno/inno_probe.h"
#include "mail/ost/ost_probe.h"
#include "mail/pst/pst_probe.h"
#include "mail/tnef/tnef_probe.h"
#include "packages/ar/deb_probe.h"
#include "packages/cab/cab_probe.h"
#include "packages/chm/chm_probe.h"
#include "packages/rpm/rpm_probe.h"
#include "packages/sapcar/sapcar_probe.h"
#include "packages/wim/wim_probe.h"
#include "support/probe_answers.h"
#include "support/source_tree.h"

namespace {

using ShapeBytes = std::vector<uint8_t>;

ShapeBytes bytes_at(uint64_t n, const std::string& s) {
    ShapeBytes b(n, 0);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// The bytes a test takes, whole; the place of a byte it reads and a value
// that refuses them there.
struct ShapeCase {
    const char* what;
    ProbeAnswer (*test)(const uint8_t*, uint64_t);
    ShapeBytes bytes;
    uint64_t refuse_at;
    uint8_t refusing;
};

std::vector<ShapeCase> shape_cases() {
    ShapeBytes arj = {0x60, 0xEA, 0x20, 0x00, 0, 0, 0, 0, 0, 0, 2};
    ShapeBytes sevenz = bytes_at(0, "7z\xBC\xAF\x27\x1C");
    sevenz.resize(SEVENZ_START_TEST_LEN, 1);
    sevenz[SEVENZ_START_TEST_LEN - 2] = sevenz[SEVENZ_START_TEST_LEN - 1] = 0;
    ShapeBytes rpm = bytes_at(0, "\xED\xAB\xEE\xDB");
    rpm.resize(RPM_LEAD_SIZE);
    rpm.insert(rpm.end(), {0x8E, 0xAD, 0xE8, 0x01});
    ShapeBytes deb = bytes_at(0, "!<arch>\ndebian-binary");
    deb.resize(DEB_VERSION_AT, ' ');
    deb.insert(deb.end(), {'2', '.', '0', '\n'});
    ShapeBytes wim = bytes_at(0, std::string("MSWIM\0\0\0", 8));
    wim.insert(wim.end(), {0, 0, 0, 0, 0x00, 0x0D, 0x01, 0x00});
    ShapeBytes cfb = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    cfb.resize(CFB_HEADER_DIFAT_AT, 0);
    cfb[26] = 3, cfb[28] = 0xFE, cfb[29] = 0xFF, cfb[30] = 9, cfb[32] = 6;
    return {
        {"ACE", ace_probe_at, bytes_at(ACE_SIGNATURE_AT, "**ACE**"), 13, 'x'},
        {"ARJ", arj_probe_at, arj, ARJ_FILE_TYPE_AT, 1},
        {"ARJ mark", arj_mark_probe_at, {0x60, 0xEA}, 1, 0xEB},
        {"bzip2", bzip2_probe_at, bytes_at(0, "BZh9"), BZIP2_LEVEL_AT, '0'},
        {"gzip", gzip_probe_at, {0x1F, 0x8B, 0x08}, GZIP_METHOD_AT, 9},
        {"LZH", lzh_probe_at, bytes_at(LZH_METHOD_AT, "-lh5-"), LZH_METHOD_AT + 3, 'x'},
        {"RAR 4", rar_probe_at, bytes_at(0, std::string("Rar!\x1A\x07\0", 7)), 6, 2},
        {"RAR 5", rar_probe_at, bytes_at(0, std::string("Rar!\x1A\x07\x01\0", 8)), 7, 1},
        {"7-Zip", sevenz_probe_at, sevenz, SEVENZ_START_TEST_LEN - 1, 1},
        {"SZDD", szdd_probe_at, bytes_at(0, "SZDD"), 3, 'd'},
        {"XAR", xar_probe_at, bytes_at(0, "xar!"), 3, '?'},
        {"XZ", xz_probe_at, bytes_at(0, std::string("\xFD" "7zXZ\0\0", 7)), 6, 1},
        {"CRX", crx_probe_at, bytes_at(0, std::string("Cr24\x02\0\0\0", 8)), 4, 3},
        {"ZIP mark", zip_mark_probe_at, bytes_at(0, "PK\x03\x04"), 3, 5},
        {"ZOO", zoo_probe_at, bytes_at(ZOO_HEADER_TAG_AT, "\xDC\xA7\xC4\xFD"), ZOO_HEADER_TAG_AT + 3, 0},
        {"PDF", pdf_probe_at, bytes_at(0, "%PDF-"), 4, '_'},
        {"XDP element", xdp_element_probe_at, bytes_at(0, "<xdp:xdp "), 8, '>'},
        {"AutoIt", au3_probe_at, bytes_at(AU3_TAG_AT, "AU3!EA06"), AU3_TAG_AT + 7, '7'},
        {"compound file", cfb_probe_at, cfb, 30, 10},
        {"Inno slice", inno_slice_probe_at, bytes_at(0, "idska32\x1A"), 7, 0},
        {"OST", ost_probe_at, bytes_at(0, std::string("!BDN\0\0\0\0SO$", 11)), OUTLOOK_VERSION_AT, '%'},
        {"PST", pst_probe_at, bytes_at(0, std::string("!BDN\0\0\0\0SM\x17", 11)), OUTLOOK_VERSION_AT, '$'},
        {"TNEF", tnef_probe_at, {0x78, 0x9F, 0x3E, 0x22}, 3, 0x23},
        {"Debian", deb_probe_at, deb, DEB_VERSION_AT + 3, ' '},
        {"cabinet", cab_probe_at, bytes_at(0, "MSCF"), 3, 'G'},
        {"CHM", chm_probe_at, bytes_at(0, "ITSF"), 3, 'G'},
        {"RPM", rpm_probe_at, rpm, RPM_LEAD_SIZE + 2, 0xE9},
        {"SAP CAR", sapcar_probe_at, bytes_at(0, "CAR 2.01"), SAPCAR_VERSION_LAST_AT, '2'},
        {"WIM", wim_probe_at, wim, WIM_VERSION_AT + 1, 0x0C},
    };
}

// Whole, the bytes are taken; cut anywhere, the test asks for more (a
// scanner shows a test all the file has, so a file cut inside them is no
// hit); with a byte it reads changed, they are refused, whatever follows.
TEST(ProbeShapes, PositionTestsAskForMoreUntilTheyCanTell) {
    for (const ShapeCase& c : shape_cases()) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.refuse_at, c.bytes.size());
        EXPECT_EQ(c.test(c.bytes.data(), c.bytes.size()), ProbeAnswer::Yes);
        ShapeBytes longer = c.bytes;
        longer.resize(longer.size() + 64, 0x55);
        EXPECT_EQ(c.test(longer.data(), longer.size()), ProbeAnswer::Yes);
        for (uint64_t n = 0; n < c.bytes.size(); ++n)
            EXPECT_EQ(c.test(c.bytes.data(), n), ProbeAnswer::NeedMore) << n << " bytes";
        ShapeBytes refused = longer;
        refused[c.refuse_at] = c.refusing;
        EXPECT_EQ(c.test(refused.data(), refused.size()), ProbeAnswer::No);
    }
}

// A refusing byte shown early is refused at once, without the rest.
TEST(ProbeShapes, ABytePastHopeIsNoAtOnce) {
    const uint8_t rar[] = {'R', 'a', 'x'};
    EXPECT_EQ(rar_probe_at(rar, sizeof rar), ProbeAnswer::No);
    const uint8_t ace[] = {0, 0, 0, 0, 0, 0, 0, '*', '-'};
    EXPECT_EQ(ace_probe_at(ace, sizeof ace), ProbeAnswer::No);
    const uint8_t cfb[] = {0xD0, 0xCF, 0x12};
    EXPECT_EQ(cfb_probe_at(cfb, sizeof cfb), ProbeAnswer::No);
}

// core/format_probes.h declares only tests of the two shapes and their keys,
// each also declared in a probe header of its format, and
// module/probe_declarations.cpp includes every probe header beside it: a
// declaration that differs from its folder's cannot build.
TEST(ProbeShapes, EveryCoreDeclarationIsHeldToItsFolders) {
    const auto& tree = ulmtest::source_tree();
    ASSERT_TRUE(tree.count("core/format_probes.h"));
    ASSERT_TRUE(tree.count("module/probe_declarations.cpp"));
    const auto& check = tree.at("module/probe_declarations.cpp");
    const std::set<std::string> included(check.quoted.begin(), check.quoted.end());
    std::set<std::string> in_probe_headers;
    for (const auto& [rel, file] : tree) {
        const bool probe_header = rel.size() > 8 && rel.compare(rel.size() - 8, 8, "_probe.h") == 0;
        if (!probe_header) continue;
        EXPECT_TRUE(included.count(rel)) << rel << " is not held to the core's declarations";
        in_probe_headers.insert(file.names.begin(), file.names.end());
    }
    auto ends = [](const std::string& s, const std::string& e) {
        return s.size() > e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
    };
    int declared = 0;
    for (const std::string& name : tree.at("core/format_probes.h").names) {
        if (name.back() != '(' || name.find('_') == std::string::npos) continue;
        ++declared;
        EXPECT_TRUE(ends(name, "_probe_at(") || ends(name, "_detect(") || ends(name, "_probe_key("))
            << name << " is of neither shape";
        EXPECT_TRUE(in_probe_headers.count(name)) << name << " is declared in no probe header";
    }
    EXPECT_GT(declared, 50);
}

}  // namespace
