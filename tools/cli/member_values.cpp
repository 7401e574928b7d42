#include "cli/member_values.h"

#include "util/crc.h"

#include <cstring>

namespace ulmcli {

namespace {

// What a type's listed unpacked size is.
enum class SizeRule {
    kStored,       // the member's size
    kZeroUnknown,  // 0 where the format stores none, else the member's size
    kNotTheSize,   // a value of the format that is not the size extracted
};

bool named_pyc(const arc_member_info_t& mi) {
    return mi.name && mi.name_len >= 4 && std::memcmp(mi.name + mi.name_len - 4, ".pyc", 4) == 0;
}

SizeRule size_rule(uint32_t type, const arc_member_info_t& mi) {
    switch (type) {
        // The lister never learns it: NSIS items, PDF objects, XZ and bzip2
        // streams, uuencoded and Base64 files, MIME parts, the objects of
        // Word XML documents, the members of offline stores, the files of a
        // Setup Factory installer found by their headers, the cabinet of a
        // Smart Install Maker installer.
        case ARCTYPE_NSIS:
        case ARCTYPE_PDF:
        case ARCTYPE_XZ:
        case ARCTYPE_BZ2:
        case ARCTYPE_UUE:
        case ARCTYPE_BASE64:
        case ARCTYPE_MIME:
        case ARCTYPE_OFFICE_XML:
        case ARCTYPE_OST:
        case ARCTYPE_SETUP_FACTORY:
        case ARCTYPE_SMART_INSTALL:
            return SizeRule::kZeroUnknown;
        // gzip keeps the size of its last stream (modulo 4 GiB) in the
        // file's last bytes: a file of several streams, or with bytes behind
        // them, lists another size than its own.
        case ARCTYPE_GZ:
        // PGP: a clear-signed text before its dash escapes are undone, a
        // literal packet's first part.
        case ARCTYPE_PGP:
        // XDP: the text as it stands; the values of Image and chunk elements
        // are Base64 and decode shorter.
        case ARCTYPE_XDP:
            return SizeRule::kNotTheSize;
        // The modules of a PYZ archive (listed with ".pyc") give their
        // compressed length; extraction inflates them behind a header.
        case ARCTYPE_PYTHON_INSTALLER:
            return named_pyc(mi) ? SizeRule::kNotTheSize : SizeRule::kStored;
        default:
            return SizeRule::kStored;
    }
}

bool found_by_program_pass(const arc_member_info_t& mi) {
    return (mi.kind & (ARCKIND_PE_RESOURCE | ARCKIND_PE_SECTION)) != 0;
}

ChecksumForm listed_checksum_form(uint32_t type) {
    switch (type) {
        case ARCTYPE_ZIP:
        case ARCTYPE_ZIP_SFX:
        case ARCTYPE_JAR:
        case ARCTYPE_CRX:
        case ARCTYPE_7Z:
        case ARCTYPE_7Z_SFX:
        case ARCTYPE_RAR:
        case ARCTYPE_RAR_SFX:
        case ARCTYPE_ARJ:
        case ARCTYPE_ARJ_SFX:
            return ChecksumForm::kCrc32;
        case ARCTYPE_ACE:
        case ARCTYPE_ACE_SFX:
            return ChecksumForm::kCrc32Register;
        // gzip's decoder compares each stream with its trailer itself. LZH
        // and ZOO store a CRC-16; AutoIt scripts a checksum of their own;
        // the other types none.
        default:
            return ChecksumForm::kNone;
    }
}

}  // namespace

// The members found in a program's resources or sections have their sizes
// and no checksum, whatever the carrier's type. A packed size or checksum of
// 0 beside a size that is not 0 (or not known) is none: no bytes can hold a
// member that has some, and 0 is the CRC of no bytes, so it is shown only for
// members known to be empty.
MemberValues known_values(uint32_t type, const arc_member_info_t& mi) {
    const SizeRule rule = found_by_program_pass(mi) ? SizeRule::kStored : size_rule(type, mi);
    MemberValues v;
    v.size = rule == SizeRule::kStored || (rule == SizeRule::kZeroUnknown && mi.size != 0);
    const bool empty = v.size && mi.size == 0;
    v.packed = mi.packed != 0 || empty;
    // A checksum kept beside a size that is not the member's is no more its.
    v.crc = (mi.crc != 0 || empty) && rule != SizeRule::kNotTheSize;
    return v;
}

ChecksumForm comparable_checksum(uint32_t type, const arc_member_info_t& mi) {
    if (found_by_program_pass(mi) || !known_values(type, mi).crc) return ChecksumForm::kNone;
    return listed_checksum_form(type);
}

bool lists_crc32(uint32_t type) { return listed_checksum_form(type) != ChecksumForm::kNone; }

uint32_t in_listed_form(ChecksumForm form, uint32_t crc32) {
    return form == ChecksumForm::kCrc32Register ? ~crc32 : crc32;
}

bool lists_crc16(uint32_t type) {
    return type == ARCTYPE_LZH || type == ARCTYPE_LZH_SFX || type == ARCTYPE_ZOO;
}

bool host_sees_damage(uint32_t type, const arc_member_info_t& mi, const uint8_t* bytes, size_t n) {
    const MemberValues known = known_values(type, mi);
    if (known.size && mi.size != n) return true;
    if (lists_crc16(type) && known.crc && !found_by_program_pass(mi)) return crc16_update(0, bytes, n) != mi.crc;
    const ChecksumForm form = comparable_checksum(type, mi);
    if (form == ChecksumForm::kNone) return false;
    return in_listed_form(form, ~crc32_update(0xFFFFFFFFu, bytes, n)) != mi.crc;
}

}  // namespace ulmcli
