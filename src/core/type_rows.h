// The type table: one row per container type the module knows, in the order
// the host's type list shows them. A row holds everything the frame needs of a
// type: the id that crosses to the host, the display name and extensions, the
// bit of the type filter, how the detectors treat it, and the reader's
// operations. Every mask over types is computed from these rows at compile
// time, so adding a reader means filling its row and nothing else.
//
// A type whose reader is not built yet says so with `.ops = nullptr`: it is
// detected where its test needs no reader, lists nothing and its extraction
// answers ARCERR_UNSUPPORTED_TYPE. A reader that lands defines its
// arc_format_<name> object in its own folder, declares it in core/formats.h
// and names it here; a name declared but not defined fails the link.
#pragma once

#include <cstdint>

#include "core/formats.h"
#include "core/type_bits.h"
#include "abi.h"

enum : uint32_t {
    // One of the ten types the embedded-archive search looks for.
    ARC_ROW_EMBEDDED_SCAN = 1u << 0,
    // A program file: its members may also sit in the program's resources and
    // in "_winzip_" sections, listed before the type's own lister runs.
    ARC_ROW_PROGRAM_PASSES = 1u << 1,
    // Left out when the host gives no type list (the disk images and file
    // systems: slow to test and rarely wanted by a scanner).
    ARC_ROW_OFF_BY_DEFAULT = 1u << 2,
    // The reader reads a document that need not reach the file's end, and
    // detection answers its type before the end is looked at: a ZIP archive
    // that ends the file behind it (the classic polyglot, `cat doc.pdf a.zip`
    // then `zip -A`) is listed after the reader's members as one more member,
    // the archive's bytes, as the Embedded member is (core/member_dispatch.cpp).
    ARC_ROW_ZIP_MAY_FOLLOW = 1u << 3,
};

struct arc_type_row_t {
    uint32_t id;
    const char* name;
    const char* extensions;  // ';'-separated
    arc_type_bit_t bit;      // {0, 0}: the type has no bit of its own (JAR)
    uint32_t flags;          // ARC_ROW_ bits
    const arc_format_t* ops; // null: no reader yet
};

enum : uint32_t { ARC_TYPE_COUNT = 61 };

// clang-format off
inline constexpr arc_type_row_t arc_type_rows[ARC_TYPE_COUNT] = {
    {.id = ARCTYPE_ZIP, .name = "ZIP", .extensions = ".zip", .bit = {0, 0x2}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_zip},
    {.id = ARCTYPE_ZIP_SFX, .name = "ZIP SFX (self extracting)", .extensions = ".exe", .bit = {1, 0x2}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_zip},
    {.id = ARCTYPE_CRX, .name = "CRX", .extensions = ".crx", .bit = {0, 0x200000}, .flags = 0, .ops = &arc_format_crx},
    {.id = ARCTYPE_ARJ, .name = "ARJ", .extensions = ".arj", .bit = {0, 0x1}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_arj},
    {.id = ARCTYPE_ARJ_SFX, .name = "ARJ SFX (self extracting)", .extensions = ".exe", .bit = {1, 0x1}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_arj},
    {.id = ARCTYPE_TAR, .name = "TAR (tape archiver)", .extensions = ".tar", .bit = {0, 0x4}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_tar},
    {.id = ARCTYPE_GZ, .name = "GZ", .extensions = ".gz;.tgz", .bit = {0, 0x10}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_gz},
    {.id = ARCTYPE_ZOO, .name = "ZOO", .extensions = ".zoo", .bit = {0, 0x80}, .flags = 0, .ops = &arc_format_zoo},
    {.id = ARCTYPE_UUE, .name = "UUEncoded (+.XXEncoded)", .extensions = ".uue;.xxe;.uu", .bit = {2, 0x2}, .flags = 0, .ops = &arc_format_uue},
    {.id = ARCTYPE_TNEF, .name = "TNEF (Microsoft)", .extensions = ".dat", .bit = {2, 0x4}, .flags = 0, .ops = &arc_format_tnef},
    {.id = ARCTYPE_MIME, .name = "MIME", .extensions = ".mim;.mme;.mime;.eml;.msg;.cnm", .bit = {2, 0x8}, .flags = 0, .ops = &arc_format_mime},
    {.id = ARCTYPE_BINHEX, .name = "BinHex (Mac)", .extensions = ".hqx;.hcx;.hex", .bit = {2, 0x10}, .flags = 0, .ops = &arc_format_binhex},
    {.id = ARCTYPE_MSCOMPRESS, .name = "MSCOMPRESS", .extensions = ".??_", .bit = {0, 0x40}, .flags = 0, .ops = &arc_format_szdd},
    {.id = ARCTYPE_CAB, .name = "CAB (Microsoft)", .extensions = ".cab", .bit = {0, 0x100}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_cab},
    {.id = ARCTYPE_CAB_SFX, .name = "CAB SFX (self extracting)", .extensions = ".exe", .bit = {1, 0x20}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_cab},
    {.id = ARCTYPE_LZH, .name = "LZH (+.LHA)", .extensions = ".lzh;.lha;.ice", .bit = {0, 0x20}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_lzh},
    {.id = ARCTYPE_LZH_SFX, .name = "LZH (+.LHA) SFX (self extracting)", .extensions = ".exe;.com", .bit = {1, 0x4}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_lzh},
    {.id = ARCTYPE_RAR, .name = "RAR", .extensions = ".rar", .bit = {0, 0x200}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_rar},
    {.id = ARCTYPE_RAR_SFX, .name = "RAR SFX (self extracting)", .extensions = ".exe", .bit = {1, 0x8}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_rar},
    {.id = ARCTYPE_JAR, .name = "JAR (Java archive)", .extensions = ".jar", .bit = {0, 0}, .flags = 0, .ops = &arc_format_jar},
    {.id = ARCTYPE_BZ2, .name = "BZ2", .extensions = ".bz2;.tbz2;.tbz", .bit = {0, 0x400}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_bz2},
    {.id = ARCTYPE_ACE, .name = "ACE", .extensions = ".ace", .bit = {0, 0x800}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_ace},
    {.id = ARCTYPE_ACE_SFX, .name = "ACE SFX (self extracting)", .extensions = ".exe", .bit = {1, 0x10}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_ace},
    {.id = ARCTYPE_PGP, .name = "PGP signed message", .extensions = ".asc", .bit = {0, 0x1000}, .flags = 0, .ops = &arc_format_pgp},
    {.id = ARCTYPE_MACBINARY, .name = "MacBinary", .extensions = ".bin", .bit = {0, 0x2000}, .flags = 0, .ops = &arc_format_macbinary},
    {.id = ARCTYPE_CHM, .name = "CHM", .extensions = ".chm", .bit = {0, 0x4000}, .flags = 0, .ops = &arc_format_chm},
    {.id = ARCTYPE_CPIO, .name = "CPIO (pre-SVR4, SVR4)", .extensions = ".sv4cpio;.pre-sv4cpio", .bit = {0, 0x8000}, .flags = 0, .ops = &arc_format_cpio},
    {.id = ARCTYPE_RPM, .name = "RPM", .extensions = ".rpm", .bit = {0, 0x10000}, .flags = 0, .ops = &arc_format_rpm},
    {.id = ARCTYPE_NSIS, .name = "NSIS", .extensions = ".exe", .bit = {1, 0x40}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_nsis},
    {.id = ARCTYPE_7Z, .name = "7-Zip", .extensions = ".7z", .bit = {0, 0x20000}, .flags = ARC_ROW_EMBEDDED_SCAN, .ops = &arc_format_sevenz},
    {.id = ARCTYPE_7Z_SFX, .name = "7-Zip SFX (self extracting)", .extensions = ".exe", .bit = {1, 0x100}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_sevenz},
    {.id = ARCTYPE_PDF, .name = "PDF", .extensions = ".pdf", .bit = {5, 0x4}, .flags = ARC_ROW_ZIP_MAY_FOLLOW, .ops = &arc_format_pdf},
    {.id = ARCTYPE_BASE64, .name = "Base64", .extensions = ".b64", .bit = {2, 0x20}, .flags = 0, .ops = &arc_format_base64},
    {.id = ARCTYPE_MBOX, .name = "BSD Mailbox", .extensions = "mbox", .bit = {3, 0x1}, .flags = 0, .ops = &arc_format_mbox},
    {.id = ARCTYPE_MBOX_NETSCAPE, .name = "Netscape/Mozilla Mailbox", .extensions = "Inbox", .bit = {3, 0x2}, .flags = 0, .ops = &arc_format_mbox},
    {.id = ARCTYPE_MBOX_EUDORA, .name = "Eudora Mailbox", .extensions = ".mbx", .bit = {3, 0x4}, .flags = 0, .ops = &arc_format_mbox},
    {.id = ARCTYPE_PEGASUS, .name = "Pegasus Mailbox", .extensions = ".pmm", .bit = {3, 0x10}, .flags = 0, .ops = &arc_format_pegasus},
    {.id = ARCTYPE_MBOX_IMAP, .name = "Thunderbird IMAP Mailbox", .extensions = "", .bit = {3, 0x80}, .flags = 0, .ops = &arc_format_mbox},
    {.id = ARCTYPE_SQUID, .name = "Squid cache", .extensions = "", .bit = {3, 0x8}, .flags = 0, .ops = &arc_format_squid},
    {.id = ARCTYPE_PST, .name = "MS Outlook Mailbox", .extensions = ".pst", .bit = {3, 0x20}, .flags = 0, .ops = &arc_format_pst},
    {.id = ARCTYPE_OST, .name = "MS Outlook OST file", .extensions = ".ost", .bit = {3, 0x40}, .flags = 0, .ops = &arc_format_ost},
    {.id = ARCTYPE_ISO9660, .name = "ISO 9660", .extensions = ".iso", .bit = {4, 0x1}, .flags = ARC_ROW_OFF_BY_DEFAULT, .ops = &arc_format_iso},
    {.id = ARCTYPE_AUTOIT, .name = "AutoIt", .extensions = ".exe", .bit = {1, 0x200}, .flags = 0, .ops = &arc_format_autoit},
    {.id = ARCTYPE_AUTOHOTKEY, .name = "AutoHotkey", .extensions = ".exe", .bit = {1, 0x400}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_autohotkey},
    {.id = ARCTYPE_SAPCAR, .name = "SAPCar", .extensions = ".sar;.car", .bit = {0, 0x40000}, .flags = 0, .ops = &arc_format_sapcar},
    {.id = ARCTYPE_INNO, .name = "Inno Setup", .extensions = ".exe", .bit = {1, 0x80}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = &arc_format_inno},
    {.id = ARCTYPE_PE_RESOURCE, .name = "Portable Executable Resource", .extensions = ".exe", .bit = {5, 0x2}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = nullptr},
    {.id = ARCTYPE_EMBEDDED, .name = "Embedded", .extensions = "*", .bit = {5, 0x1}, .flags = 0, .ops = &arc_format_embedded},
    {.id = ARCTYPE_XAR, .name = "XAR", .extensions = ".xar", .bit = {0, 0x80000}, .flags = 0, .ops = &arc_format_xar},
    {.id = ARCTYPE_XDP, .name = "XML Data Package File (XDP)", .extensions = ".xdp", .bit = {5, 0x8}, .flags = 0, .ops = &arc_format_xdp},
    {.id = ARCTYPE_DMG, .name = "Apple Disk Image (DMG)", .extensions = ".dmg", .bit = {4, 0x10}, .flags = ARC_ROW_OFF_BY_DEFAULT, .ops = &arc_format_dmg},
    {.id = ARCTYPE_HFS, .name = "Hierarchical File System (HFS/HFS+/HFSX)", .extensions = ".hfs", .bit = {4, 0x4}, .flags = ARC_ROW_OFF_BY_DEFAULT, .ops = &arc_format_hfs},
    {.id = ARCTYPE_WIM, .name = "Windows Imaging File (WIM)", .extensions = ".wim;.swm", .bit = {4, 0x20}, .flags = ARC_ROW_OFF_BY_DEFAULT, .ops = &arc_format_wim},
    {.id = ARCTYPE_PE_SECTION, .name = "Portable Executable Section", .extensions = ".exe", .bit = {5, 0x10}, .flags = ARC_ROW_PROGRAM_PASSES, .ops = nullptr},
    {.id = ARCTYPE_XZ, .name = "XZ", .extensions = ".xz", .bit = {0, 0x100000}, .flags = 0, .ops = &arc_format_xz},
    {.id = ARCTYPE_SMART_INSTALL, .name = "Smart Install Maker", .extensions = ".exe", .bit = {1, 0x800}, .flags = 0, .ops = &arc_format_smartinstall},
    {.id = ARCTYPE_OFFICE_XML, .name = "Office Legacy XML", .extensions = ".doc;.xml", .bit = {0, 0x800000}, .flags = 0, .ops = &arc_format_wordxml},
    {.id = ARCTYPE_SETUP_FACTORY, .name = "Setup Factory", .extensions = ".exe", .bit = {1, 0x1000}, .flags = 0, .ops = &arc_format_setupfactory},
    {.id = ARCTYPE_MSI, .name = "MSI", .extensions = ".msi;.msp;.mst", .bit = {0, 0x1000000}, .flags = 0, .ops = &arc_format_msi},
    {.id = ARCTYPE_DEB, .name = "DEB", .extensions = ".deb", .bit = {0, 0x2000000}, .flags = 0, .ops = &arc_format_deb},
    {.id = ARCTYPE_PYTHON_INSTALLER, .name = "Python Installer", .extensions = ".exe", .bit = {1, 0x2000}, .flags = 0, .ops = &arc_format_pyinstaller},
};
// clang-format on

// The row of a type id, or null.
constexpr const arc_type_row_t* arc_type_row(uint32_t id) {
    for (const arc_type_row_t& r : arc_type_rows)
        if (r.id == id) return &r;
    return nullptr;
}

// The reader's operations of a type id, or null when it has none (yet).
constexpr const arc_format_t* arc_format_for(uint32_t id) {
    const arc_type_row_t* r = arc_type_row(id);
    return r ? r->ops : nullptr;
}

constexpr bool arc_type_has_flag(uint32_t id, uint32_t flag) {
    const arc_type_row_t* r = arc_type_row(id);
    return r && (r->flags & flag) != 0;
}

// The filter bits of every row that has all of `with` and none of `without`.
constexpr arc_type_filter_t arc_rows_mask(uint32_t with, uint32_t without) {
    arc_type_filter_t f{};
    for (const arc_type_row_t& r : arc_type_rows)
        if ((r.flags & with) == with && (r.flags & without) == 0) f.w[r.bit.word] |= r.bit.bit;
    return f;
}
