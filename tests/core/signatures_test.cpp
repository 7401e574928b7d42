// The signatures each format defines once for the scanner and its reader:
// found where all their bytes are there, never read past what remains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archives/ace/ace_probe.h"
#include "archives/arj/arj_probe.h"
#include "archives/bzip2/bz2_probe.h"
#include "archives/gzip/gzip_probe.h"
#include "archives/lzh/lzh_probe.h"
#include "archives/szdd/szdd_probe.h"
#include "archives/xar/xar_probe.h"
#include "archives/zip/zip_probe.h"
#include "archives/zoo/zoo_probe.h"
#include "codecs/xz/xz_stream.h"
#include "documents/pdf/pdf_probe.h"
#include "installers/inno/inno_probe.h"
#include "mail/mbox/mbox.h"
#include "mail/pst/pst_probe.h"
#include "mail/tnef/tnef_probe.h"
#include "packages/ar/deb_probe.h"
#include "packages/cab/cab_probe.h"
#include "packages/chm/chm_probe.h"
#include "packages/cpio/cpio_probe.h"
#include "packages/dmg/dmg_probe.h"
#include "packages/hfs/hfs_probe.h"
#include "packages/rpm/rpm_probe.h"
#include "packages/sapcar/sapcar_probe.h"
#include "packages/wim/wim_probe.h"
#include "mail/mbox/mbox.h"
#include "mail/pgp/pgp.h"
#include "util/pe_image.h"

namespace {

// The tests call signature functions through tables of function pointers, giving each one a buffer
// and the number of bytes that remain in it. The first table holds functions that answer 1 for one
// fixed signature, tried whole, cut short and with its last byte changed. The ZIP test sets two
// answers for the same bytes side by side, and the last table covers functions whose answer names
// the variant. Expected bytes are std::string, since several signatures hold zero bytes that a
// plain C string would end at.
struct SignatureCase {
    const char* what;
    int (*at)(const uint8_t*, uint64_t);
    std::string bytes;
};

TEST(Signatures, FoundOnlyWhenEveryByteIsThere) {
    // Signatures with zero bytes pass their length: without the 8, "MSWIM\0\0\0" would shrink to
    // five bytes. The xz literal is split after \xFD because a hex escape runs on over hex digits
    // and would swallow the 7. A row must hold exactly the bytes its function needs; with one too
    // many, the shortened call below would still find the signature.
    const SignatureCase cases[] = {
        {"ZIP local header", zip_local_signature_at, "PK\3\4"},
        {"ZIP central entry", zip_central_signature_at, "PK\1\2"},
        {"ZIP end record", zip_end_signature_at, "PK\5\6"},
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
        {"RPM header", rpm_header_signature_at, "\x8E\xAD\xE8"},
        {"ARJ header", arj_header_mark_at, "\x60\xEA"},
        {"LZH method frame", lzh_method_frame_at, "-lh5-"},
        {"LZH method id", lzh_method_id_at, "-lh5-"},
        {"mailbox separator", mbox_from_at, "From "},
        {"WIM version", wim_version_at, std::string("\x00\x0D\x01\x00", 4)},
        {"Debian member name", deb_member_name_at, "debian-binary"},
        {"Debian version", deb_version_at, "2.0\n"},
        {"ACE self-extractor record", ace_sfx_record_at, "!sfx!"},
        {"ACE self-extractor header", ace_sfx_signature_at, "**SFX**"},
        {"Inno disk slice", inno_slice_signature_at, "idska32\x1A"},
        {"Inno loader", inno_loader_mark_at, "Inno"},
        {"Inno setup data", inno_setup_data_at, "Inno Setup Setup Data"},
    };
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Four bytes follow the signature, so the first call shows that data after it does no harm
        // and the second that none is needed.
        std::string buf = c.bytes + "tail";
        const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
        EXPECT_EQ(c.at(p, buf.size()), 1);
        EXPECT_EQ(c.at(p, c.bytes.size()), 1);
        // The missing byte is still in the buffer and only the length says otherwise, so a
        // function that ignores its length answers 1 here. "MSCF" is offered as 3 bytes, for
        // example.
        EXPECT_EQ(c.at(p, c.bytes.size() - 1), 0);  // cut short
        std::string wrong = buf;
        // Flipping one bit always changes the byte, which proves the last one is compared. For a
        // letter it only swaps the case, "MSCF" becoming "MSCf", so a comparison that ignores case
        // fails too.
        wrong[c.bytes.size() - 1] ^= 0x20;
        EXPECT_EQ(c.at(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size()), 0);
    }
}

// The marks a ZIP archive may open with, and what the scanner takes as its
// start: a mark of 1 with a method below 100 at offset 8.
TEST(Signatures, ZipMarksAndTheScannersStart) {
    struct Case {
        const char* what;
        std::string bytes;
        // The answers expected of zip_mark_at and zip_start_at. They differ where a mark is known
        // but the scanner does not start there, as with method 100 (1 and 0) or archive extra data
        // (2 and 0).
        int mark, start;
    };
    // Two bytes each, low byte first: 0x63 is 99 and 0x64 is 100, the values on either side of the
    // limit. The explicit length keeps the zero high byte.
    const std::string method8("\x08\x00", 2), method99("\x63\x00", 2), method100("\x64\x00", 2);
    // Filler between the mark and the method: 4 bytes of mark and these 4 put the method at offset
    // 8. Without the length only one byte would be kept and the method would slide to offset 5.
    const std::string fields("\x14\x00\x00\x00", 4);
    const Case cases[] = {
        {"local header", "PK\3\4" + fields + method8, 1, 1},
        {"highest method taken", "PK\3\4" + fields + method99, 1, 1},
        {"method 100", "PK\3\4" + fields + method100, 1, 0},
        {"split archive", "PK\7\x08" + fields + method8, 1, 1},
        {"spanned archive", "PK00" + fields + method8, 1, 1},
        {"archive extra data", "PK\6\x08" + fields + method8, 2, 0},
        {"central entry", "PK\1\2" + fields + method8, 0, 0},
        {"end record", "PK\5\6" + fields + method8, 0, 0},
        {"method cut short", "PK\3\4" + fields + "\x08", 1, 0},
        {"mark cut short", "PK\3", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No tail is added here, because the cut rows depend on where the data ends. "method cut
        // short" is 4 + 4 + 1 = 9 bytes, so the mark is whole but the method lacks its second
        // byte.
        const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(zip_mark_at(p, c.bytes.size()), c.mark);
        EXPECT_EQ(zip_start_at(p, c.bytes.size()), c.start);
    }
}

// The signatures that tell a form or version apart answer which one.
TEST(Signatures, FormAndVersionSignatures) {
    const struct {
        int (*at)(const uint8_t*, uint64_t);
        // "CAR\0" "2.01" is written in two pieces because \0 followed by 2 would be read as the
        // single octal escape \02.
        std::string bytes;
        // The exact answer, not just non-zero: 2 for "070707", 201 for "CAR 2.01", and 0 where the
        // bytes must be refused.
        int found;
    } cases[] = {
        {cpio_signature_at, "070701", 1},
        {cpio_signature_at, "070707", 2},
        {cpio_signature_at, "070702", 3},
        {cpio_signature_at, "\xC7\x71", 0},  // the binary form is not taken
        {sapcar_signature_at, "CAR 2.00", 200},
        {sapcar_signature_at, "CAR 2.01", 201},
        {sapcar_signature_at, std::string("CAR\0" "2.01", 8), 201},
        {sapcar_signature_at, "CAR 2.02", 0},
        {sapcar_signature_at, "CAR_2.00", 0},
        // LZH's search takes any method in the frame; the id proper only
        // the families and levels the reader knows.
        {lzh_method_frame_at, "-lh8-", 1},
        {lzh_method_id_at, "-lh8-", 0},
        {lzh_method_id_at, "-lx5-", 0},
        {lzh_method_id_at, "-lzs-", 1},
        {lzh_method_id_at, "-lhd-", 1},
        {lzh_method_id_at, std::string("-lh\0-", 5), 0},
        {pgp_armour_at, "-----BEGIN PGP SIGNED MESSAGE-----", 1},
        {pgp_armour_at, "-----BEGIN PGP MESSAGE-----", 2},
        {pgp_armour_at, "-----BEGIN PGP SIGNATURE-----", 0},
        // WIM: the tag wimlib gives a pipable file, and the version of
        // solid resources beside the first one.
        {wim_signature_at, std::string("WLPWM\0\0\0", 8), 1},
        {wim_signature_at, std::string("MSWIM\0\0\1", 8), 0},
        {wim_version_at, std::string("\x00\x0E\x00\x00", 4), 1},
        {wim_version_at, std::string("\x00\x0B\x01\x00", 4), 0},
        {hfs_volume_signature_at, "H+", 1},
        {hfs_volume_signature_at, "HX", 2},
        {hfs_volume_signature_at, "BD", 3},
        {hfs_volume_signature_at, "Hx", 0},
        {pe_program_mark_at, "MZ", 1},
        {pe_program_mark_at, "ZM", 2},
        {pe_program_mark_at, "A$", 3},
        {pe_program_mark_at, "PE", 0},
    };
    for (const auto& c : cases) {
        // These rows have no name, so the bytes themselves label a failure.
        SCOPED_TRACE(c.bytes);
        std::string buf = c.bytes + "tail";
        const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
        EXPECT_EQ(c.at(p, buf.size()), c.found);
        EXPECT_EQ(c.at(p, c.bytes.size()), c.found);
        // A shortened signature must give 0 whatever its variant: "CAR 2.0" is not taken for 200.
        EXPECT_EQ(c.at(p, c.bytes.size() - 1), 0);  // cut short
    }
}

}  // namespace
