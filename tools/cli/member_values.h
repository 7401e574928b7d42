// What the values of a listed member mean, type by type. The member record
// has no way to say "not stored": a reader leaves 0 where its format keeps no
// such value, and a few formats store a value that is not the member's (the
// length of the text before it is decoded). And the module hands each
// member's stored checksum to the host unchecked: which of them are the
// CRC-32 of the member's bytes, for the host to compare with what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi.h"

namespace ulmcli {

struct MemberValues {
    bool size, packed, crc;  // the listed value is the member's
};

MemberValues known_values(uint32_t type, const arc_member_info_t& mi);

// How a type's listed checksum stands to the CRC-32 of the member's bytes.
enum class ChecksumForm {
    kNone,          // something else, or nothing (a CRC-16, a sum, a header's)
    kCrc32,         // the CRC-32
    kCrc32Register, // its register without the final inversion (ACE)
};

// The form of the listed checksum of `mi` when it can be compared with the
// bytes written: the type stores a CRC-32 of the member's bytes and this
// member's is known (see known_values).
ChecksumForm comparable_checksum(uint32_t type, const arc_member_info_t& mi);

// True when the type's listed checksums are CRC-32s of the members' bytes
// in one of the forms above (whether a member's is known aside).
bool lists_crc32(uint32_t type);

// The CRC-32 of the bytes in the listed form.
uint32_t in_listed_form(ChecksumForm form, uint32_t crc32);

// True when the type's listed checksums are CRC-16s (ARC) of the members'
// bytes: LZH and ZOO.
bool lists_crc16(uint32_t type);

// Whether a host that compares as `extract` does finds a member's bytes, all
// of them at once, at odds with its listed values: a known size that is not
// their length, or a comparable checksum that is not theirs. The one
// statement of the host's rules that the tests judge damage by.
bool host_sees_damage(uint32_t type, const arc_member_info_t& mi, const uint8_t* bytes, size_t n);

}  // namespace ulmcli
