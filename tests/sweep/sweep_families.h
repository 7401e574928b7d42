// The reader families of the fault sweep, one test case each: the types
// whose readers a family's inputs reach. An input belongs to the family of
// the type a clean detection gives it; inputs of no type go to "Detection",
// which sweeps the detectors and the embedded-archive scan alone. "Stream"
// is the stream decompressor, whose inputs are its own fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "abi.h"

namespace sweep {

struct Family {
    const char* name;
    std::initializer_list<uint32_t> types;
};

inline constexpr Family kFamilies[] = {
    {"Zip", {ARCTYPE_ZIP, ARCTYPE_ZIP_SFX, ARCTYPE_JAR, ARCTYPE_CRX}},
    {"SevenZip", {ARCTYPE_7Z, ARCTYPE_7Z_SFX}},
    {"Gzip", {ARCTYPE_GZ}},
    {"Bzip2", {ARCTYPE_BZ2}},
    {"Xz", {ARCTYPE_XZ}},
    {"Szdd", {ARCTYPE_MSCOMPRESS}},
    {"Rar", {ARCTYPE_RAR, ARCTYPE_RAR_SFX}},
    {"Ace", {ARCTYPE_ACE, ARCTYPE_ACE_SFX}},
    {"Arj", {ARCTYPE_ARJ, ARCTYPE_ARJ_SFX}},
    {"Lzh", {ARCTYPE_LZH, ARCTYPE_LZH_SFX}},
    {"Zoo", {ARCTYPE_ZOO}},
    {"Xar", {ARCTYPE_XAR}},
    {"Tar", {ARCTYPE_TAR}},
    {"Cpio", {ARCTYPE_CPIO}},
    {"Deb", {ARCTYPE_DEB}},
    {"Rpm", {ARCTYPE_RPM}},
    {"SapCar", {ARCTYPE_SAPCAR}},
    {"Cab", {ARCTYPE_CAB, ARCTYPE_CAB_SFX}},
    {"Chm", {ARCTYPE_CHM}},
    {"Wim", {ARCTYPE_WIM}},
    {"Iso", {ARCTYPE_ISO9660}},
    {"Hfs", {ARCTYPE_HFS}},
    {"Dmg", {ARCTYPE_DMG}},
    {"Msi", {ARCTYPE_MSI}},
    {"Nsis", {ARCTYPE_NSIS}},
    {"Inno", {ARCTYPE_INNO}},
    {"SetupFactory", {ARCTYPE_SETUP_FACTORY}},
    {"SmartInstall", {ARCTYPE_SMART_INSTALL}},
    {"AutoIt", {ARCTYPE_AUTOIT, ARCTYPE_AUTOHOTKEY}},
    {"PyInstaller", {ARCTYPE_PYTHON_INSTALLER}},
    {"PeCarriers", {ARCTYPE_PE_RESOURCE, ARCTYPE_PE_SECTION}},
    {"Embedded", {ARCTYPE_EMBEDDED}},
    {"Mime", {ARCTYPE_MIME}},
    {"Mailbox", {ARCTYPE_MBOX, ARCTYPE_MBOX_NETSCAPE, ARCTYPE_MBOX_EUDORA, ARCTYPE_MBOX_IMAP, ARCTYPE_PEGASUS}},
    {"Squid", {ARCTYPE_SQUID}},
    {"Uue", {ARCTYPE_UUE}},
    {"Base64", {ARCTYPE_BASE64}},
    {"BinHex", {ARCTYPE_BINHEX}},
    {"MacBinary", {ARCTYPE_MACBINARY}},
    {"Tnef", {ARCTYPE_TNEF}},
    {"Pgp", {ARCTYPE_PGP}},
    {"Pst", {ARCTYPE_PST}},
    {"Ost", {ARCTYPE_OST}},
    {"Pdf", {ARCTYPE_PDF}},
    {"Xdp", {ARCTYPE_XDP}},
    {"WordXml", {ARCTYPE_OFFICE_XML}},
    {"Detection", {}},
    {"Stream", {}},
};

}  // namespace sweep
