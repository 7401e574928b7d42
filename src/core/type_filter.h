// The type filter: six 32-bit words with one bit per detectable type. Word 0
// holds plain archives and compressed files, word 1 self-extractors and
// installers, word 2 encoded files and messages, word 3 mailboxes, caches and
// mail stores, word 4 disk images and file systems, word 5 carriers and
// documents. A detector tests a type only when its bit is set.
#pragma once

#include <cstdint>

#include "module/abi.h"

struct arc_type_filter_t {
    uint32_t w[6];
};

struct arc_type_bit_t {
    uint8_t word;
    uint32_t bit;  // 0: the type has no bit (JAR, unknown ids)
};

constexpr arc_type_bit_t arc_type_bit(uint32_t type) {
    switch (type) {
        case ARCTYPE_ARJ: return {0, 0x1};
        case ARCTYPE_ZIP: return {0, 0x2};
        case ARCTYPE_TAR: return {0, 0x4};
        case ARCTYPE_GZ: return {0, 0x10};
        case ARCTYPE_LZH: return {0, 0x20};
        case ARCTYPE_MSCOMPRESS: return {0, 0x40};
        case ARCTYPE_ZOO: return {0, 0x80};
        case ARCTYPE_CAB: return {0, 0x100};
        case ARCTYPE_RAR: return {0, 0x200};
        case ARCTYPE_BZ2: return {0, 0x400};
        case ARCTYPE_ACE: return {0, 0x800};
        case ARCTYPE_PGP: return {0, 0x1000};
        case ARCTYPE_MACBINARY: return {0, 0x2000};
        case ARCTYPE_CHM: return {0, 0x4000};
        case ARCTYPE_CPIO: return {0, 0x8000};
        case ARCTYPE_RPM: return {0, 0x10000};
        case ARCTYPE_7Z: return {0, 0x20000};
        case ARCTYPE_SAPCAR: return {0, 0x40000};
        case ARCTYPE_XAR: return {0, 0x80000};
        case ARCTYPE_XZ: return {0, 0x100000};
        case ARCTYPE_CRX: return {0, 0x200000};
        case ARCTYPE_OFFICE_XML: return {0, 0x800000};
        case ARCTYPE_MSI: return {0, 0x1000000};
        case ARCTYPE_DEB: return {0, 0x2000000};
        case ARCTYPE_ARJ_SFX: return {1, 0x1};
        case ARCTYPE_ZIP_SFX: return {1, 0x2};
        case ARCTYPE_LZH_SFX: return {1, 0x4};
        case ARCTYPE_RAR_SFX: return {1, 0x8};
        case ARCTYPE_ACE_SFX: return {1, 0x10};
        case ARCTYPE_CAB_SFX: return {1, 0x20};
        case ARCTYPE_NSIS: return {1, 0x40};
        case ARCTYPE_INNO: return {1, 0x80};
        case ARCTYPE_7Z_SFX: return {1, 0x100};
        case ARCTYPE_AUTOIT: return {1, 0x200};
        case ARCTYPE_AUTOHOTKEY: return {1, 0x400};
        case ARCTYPE_SMART_INSTALL: return {1, 0x800};
        case ARCTYPE_SETUP_FACTORY: return {1, 0x1000};
        case ARCTYPE_PYTHON_INSTALLER: return {1, 0x2000};
        case ARCTYPE_UUE: return {2, 0x2};
        case ARCTYPE_TNEF: return {2, 0x4};
        case ARCTYPE_MIME: return {2, 0x8};
        case ARCTYPE_BINHEX: return {2, 0x10};
        case ARCTYPE_BASE64: return {2, 0x20};
        case ARCTYPE_MBOX: return {3, 0x1};
        case ARCTYPE_MBOX_NETSCAPE: return {3, 0x2};
        case ARCTYPE_MBOX_EUDORA: return {3, 0x4};
        case ARCTYPE_SQUID: return {3, 0x8};
        case ARCTYPE_PEGASUS: return {3, 0x10};
        case ARCTYPE_PST: return {3, 0x20};
        case ARCTYPE_OST: return {3, 0x40};
        case ARCTYPE_MBOX_IMAP: return {3, 0x80};
        case ARCTYPE_ISO9660: return {4, 0x1};
        case ARCTYPE_HFS: return {4, 0x4};
        case ARCTYPE_DMG: return {4, 0x10};
        case ARCTYPE_WIM: return {4, 0x20};
        case ARCTYPE_EMBEDDED: return {5, 0x1};
        case ARCTYPE_PE_RESOURCE: return {5, 0x2};
        case ARCTYPE_PDF: return {5, 0x4};
        case ARCTYPE_XDP: return {5, 0x8};
        case ARCTYPE_PE_SECTION: return {5, 0x10};
        default: return {0, 0};
    }
}

// Called with constant types, this folds to one mask test.
inline bool arc_filter_allows(const arc_type_filter_t* f, uint32_t type) {
    arc_type_bit_t b = arc_type_bit(type);
    return b.bit != 0 && (f->w[b.word] & b.bit) != 0;
}

// The fixed filter of the embedded-archive search: ARJ, ZIP, TAR, GZ, LZH,
// CAB, RAR, BZ2, ACE and 7-Zip.
inline constexpr arc_type_filter_t ARC_EMBEDDED_SCAN_MASK = {{0x20F37, 0, 0, 0, 0, 0}};

// ORs the bits of a type list into a zeroed filter; a null list allows every
// type except the disk images (word 4). -1 for a null filter.
int arc_type_mask(const arc_type_desc_t* list, arc_type_filter_t* filter);
