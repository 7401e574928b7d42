#include "cli/member_values.h"

#include "util/crc.h"

#include <zlib.h>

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
        // A WIM file whose data another part of a split set holds (or no
        // resource does) is listed with 0, not stored as is; an empty file
        // is stored as is, its no bytes.
        case ARCTYPE_WIM:
            return (mi.kind & ARCKIND_DIR) || (mi.flags & ARCFLAG_STORED) ? SizeRule::kStored
                                                                          : SizeRule::kZeroUnknown;
        default:
            return SizeRule::kStored;
    }
}

// Which members of a type carry a checksum their format stores. The member
// record cannot say that none is stored (a reader leaves 0 there), so it is
// known here, type by type.
enum class StoredChecksum {
    kNone,   // the format stores none the listing gives: 0 is no value
    kEvery,  // a field of every member's header: 0 is a value, the CRC of no bytes
    kSome,   // stored for some members only: 0 is none
};

StoredChecksum stored_checksum(uint32_t type) {
    switch (type) {
        case ARCTYPE_ZIP:
        case ARCTYPE_ZIP_SFX:
        case ARCTYPE_JAR:
        case ARCTYPE_CRX:
        case ARCTYPE_ARJ:
        case ARCTYPE_ARJ_SFX:
        case ARCTYPE_ACE:
        case ARCTYPE_ACE_SFX:
        case ARCTYPE_LZH:
        case ARCTYPE_LZH_SFX:
        case ARCTYPE_ZOO:
        case ARCTYPE_GZ:
            return StoredChecksum::kEvery;
        // 7-Zip keeps CRCs for the streams that have one (none for an empty
        // file), RAR for files of format 1.5 and later, cpio for "070702"
        // members, AutoIt for scripts of its later versions.
        case ARCTYPE_7Z:
        case ARCTYPE_7Z_SFX:
        case ARCTYPE_RAR:
        case ARCTYPE_RAR_SFX:
        case ARCTYPE_CPIO:
        case ARCTYPE_AUTOIT:
            return StoredChecksum::kSome;
        default:
            return StoredChecksum::kNone;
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
        case ARCTYPE_LZH:
        case ARCTYPE_LZH_SFX:
        case ARCTYPE_ZOO:
            return ChecksumForm::kCrc16;
        // gzip's decoder compares each stream with its trailer itself;
        // AutoIt scripts keep a checksum of their own; the other types none.
        default:
            return ChecksumForm::kNone;
    }
}

// A member listed with a checksum of 0 by a type that stores one for every
// member, whose 0 is still no stored value: ZIP's nameless member made of
// the bytes in front of an archive (no header of the format describes it),
// and an encrypted member (WinZip's AES entries store 0 in place of the
// CRC-32; an encrypted member is never written anyway).
bool zero_stands_for_none(uint32_t type, const arc_member_info_t& mi) {
    if (mi.flags & ARCFLAG_ENCRYPTED) return true;
    return type == ARCTYPE_ZIP && mi.name_len == 0;
}

}  // namespace

// The members found in a program's resources or sections have their sizes
// and no checksum, whatever the carrier's type. A packed size of 0 beside a
// size that is not 0 (or not known) is none: no bytes can hold a member that
// has some. A checksum of 0 is none for the types that store one for some
// members only; for those that store one for every member it is a value like
// any other (the CRC of no bytes, or of bytes whose CRC happens to be 0, or
// a stored CRC someone zeroed: unzip -t, arj t and 7zz all compare it).
MemberValues known_values(uint32_t type, const arc_member_info_t& mi) {
    const SizeRule rule = found_by_program_pass(mi) ? SizeRule::kStored : size_rule(type, mi);
    MemberValues v;
    v.size = rule == SizeRule::kStored || (rule == SizeRule::kZeroUnknown && mi.size != 0);
    const bool empty = v.size && mi.size == 0;
    v.packed = mi.packed != 0 || empty;
    // A checksum kept beside a size that is not the member's is no more its;
    // a folder holds no bytes to sum, so its 0 is no value.
    const bool folder = (mi.kind & ARCKIND_DIR) != 0;
    const StoredChecksum stored = found_by_program_pass(mi) ? StoredChecksum::kNone : stored_checksum(type);
    const bool zero_is_a_value =
        stored == StoredChecksum::kEvery && !folder && (empty || !zero_stands_for_none(type, mi));
    v.crc = stored != StoredChecksum::kNone && rule != SizeRule::kNotTheSize && (mi.crc != 0 || zero_is_a_value);
    return v;
}

ChecksumForm comparable_checksum(uint32_t type, const arc_member_info_t& mi) {
    if (found_by_program_pass(mi) || !known_values(type, mi).crc) return ChecksumForm::kNone;
    return listed_checksum_form(type);
}

bool backslash_separates(uint32_t type) {
    switch (type) {
        // Formats of DOS and Windows, whose names separate folders with '\'
        // (RAR 1.5 to 4 and ACE made on Windows, a cabinet always, the
        // installers' paths).
        case ARCTYPE_ARJ:
        case ARCTYPE_ARJ_SFX:
        case ARCTYPE_LZH:
        case ARCTYPE_LZH_SFX:
        case ARCTYPE_CAB:
        case ARCTYPE_CAB_SFX:
        case ARCTYPE_RAR:
        case ARCTYPE_RAR_SFX:
        case ARCTYPE_ACE:
        case ARCTYPE_ACE_SFX:
        case ARCTYPE_NSIS:
        case ARCTYPE_AUTOIT:
        case ARCTYPE_INNO:
        case ARCTYPE_AUTOHOTKEY:
        case ARCTYPE_SMART_INSTALL:
        case ARCTYPE_SETUP_FACTORY:
        case ARCTYPE_MSI:
        case ARCTYPE_WIM:
            return true;
        default:
            return false;
    }
}

const char* checksum_name(ChecksumForm form) { return form == ChecksumForm::kCrc16 ? "CRC-16" : "CRC-32"; }

int checksum_digits(ChecksumForm form) { return form == ChecksumForm::kCrc16 ? 4 : 8; }

namespace {

// zlib's CRC-32 carries the finished value on; the module's CRC-16 has no
// inversion to undo. Both start at 0.
uint32_t crc32_sum(uint32_t sum, const uint8_t* bytes, size_t n) {
    return static_cast<uint32_t>(crc32_z(sum, bytes, n));
}
uint32_t crc16_sum(uint32_t sum, const uint8_t* bytes, size_t n) {
    return crc16_update(static_cast<uint16_t>(sum), bytes, n);
}

}  // namespace

Digest written_digest(uint32_t type) {
    switch (listed_checksum_form(type)) {
        case ChecksumForm::kCrc32:
        case ChecksumForm::kCrc32Register: return crc32_sum;
        case ChecksumForm::kCrc16: return crc16_sum;
        case ChecksumForm::kNone: break;
    }
    return nullptr;
}

uint32_t in_listed_form(ChecksumForm form, uint32_t sum) {
    return form == ChecksumForm::kCrc32Register ? ~sum : sum;
}

Mismatch damage_seen(uint32_t type, const arc_member_info_t& mi, const WrittenBytes& w) {
    Mismatch m;
    if (known_values(type, mi).size && mi.size != w.size) {
        m.what = Mismatch::kSize;
        return m;
    }
    m.form = comparable_checksum(type, mi);
    if (m.form == ChecksumForm::kNone || !w.sum_known) return m;
    m.found = in_listed_form(m.form, w.sum);
    if (m.found != mi.crc) m.what = Mismatch::kChecksum;
    return m;
}

bool host_sees_damage(uint32_t type, const arc_member_info_t& mi, const uint8_t* bytes, size_t n) {
    WrittenBytes w;
    w.size = n;
    if (const Digest digest = written_digest(type)) {
        w.sum = digest(0, bytes, n);
        w.sum_known = true;
    }
    return damage_seen(type, mi, w).what != Mismatch::kNone;
}

}  // namespace ulmcli
