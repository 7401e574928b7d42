// What the values of a listed member mean, type by type. The member record
// has no way to say "not stored": a reader leaves 0 where its format keeps no
// such value, and a few formats store a value that is not the member's (the
// length of the text before it is decoded). And the module hands each
// member's stored checksum to the host unchecked: which of them are a CRC of
// the member's bytes, for the host to compare with what it wrote, and how
// the host compares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi.h"

namespace ulmcli {

struct MemberValues {
    bool size, packed, crc;  // the listed value is the member's
};

MemberValues known_values(uint32_t type, const arc_member_info_t& mi);

// True when '\' separates folders in the type's names, as '/' does: a name
// written with it lands where it means to without a word. Elsewhere (TAR,
// ZIP, cpio...) it is a character of the name, taken out only to confine.
bool backslash_separates(uint32_t type);

// How a type's listed checksum stands to the member's bytes.
enum class ChecksumForm {
    kNone,          // something else, or nothing (a sum, a header's)
    kCrc32,         // their CRC-32
    kCrc32Register, // its register without the final inversion (ACE)
    kCrc16,         // their CRC-16 (ARC): LZH and ZOO
};

// The form of the listed checksum of `mi` when it can be compared with the
// bytes written: the type stores a checksum of the member's bytes and this
// member's is known (see known_values).
ChecksumForm comparable_checksum(uint32_t type, const arc_member_info_t& mi);

// "CRC-32" or "CRC-16"; the width of its value in hex digits.
const char* checksum_name(ChecksumForm form);
int checksum_digits(ChecksumForm form);

// The sum a host keeps of a member's bytes as they are written, for the
// type's checksums: it carries a sum, started at 0, over more bytes. Null
// where the type lists none to compare.
using Digest = uint32_t (*)(uint32_t sum, const uint8_t* bytes, size_t n);
Digest written_digest(uint32_t type);

// The digest's sum as the listed checksum of that form shows it.
uint32_t in_listed_form(ChecksumForm form, uint32_t sum);

// What a host learned of a member's bytes while they were written.
struct WrittenBytes {
    uint64_t size = 0;
    bool sum_known = false;  // the digest's sum of them
    uint32_t sum = 0;
};

// What a host finds at odds between a member's listed values and the bytes
// it wrote: a known size that is not their length, or (sizes agreeing) a
// comparable checksum that is not theirs.
struct Mismatch {
    enum What { kNone, kSize, kChecksum } what = kNone;
    ChecksumForm form = ChecksumForm::kNone;
    uint32_t found = 0;  // the bytes' checksum in the listed form (kChecksum)
};
Mismatch damage_seen(uint32_t type, const arc_member_info_t& mi, const WrittenBytes& w);

// The same for a member's bytes, all of them at once: whether a host that
// compares as `extract` does finds them damaged. The tests judge damage by
// it.
bool host_sees_damage(uint32_t type, const arc_member_info_t& mi, const uint8_t* bytes, size_t n);

}  // namespace ulmcli
