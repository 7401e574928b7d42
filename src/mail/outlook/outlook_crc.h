// The stored checks both store families share. Every B-tree page and every
// block ends in a trailer holding a CRC of the bytes before it, and the
// header holds CRCs of its own fields: the reflected CRC-32 table run from a
// register of 0 and never inverted (util/crc.h's register as it stands after
// the bytes).
//
//   HEADER  dwCRCPartial, u32 at 4, over the 471 bytes from 8 (every store);
//           dwCRCFull, u32 at 524, over the 516 bytes from 8 (Unicode and
//           offline stores).
#pragma once

#include <cstdint>

#include "util/byte_view.h"
#include "util/crc.h"

inline uint32_t outlook_crc(const uint8_t* p, uint64_t n) { return crc32_update(0, p, n); }

// Whether the header's CRCs match its bytes; h is a cursor over the header
// from its first byte, full asks for dwCRCFull too. A header too short for
// what it covers fails.
inline bool outlook_header_crcs_hold(ByteCursor h, bool full) {
    constexpr uint32_t kFrom = 8, kPartial = 471, kFull = 516;
    constexpr uint32_t kPartialAt = 4, kFullAt = 524;
    h.seek(kPartialAt);
    const uint32_t partial = h.u32le();
    h.seek(kFullAt);
    const uint32_t whole = full ? h.u32le() : 0;
    h.seek(kFrom);
    const uint8_t* p = h.peek(full ? kFull : kPartial);
    if (!h.ok() || !p) return false;
    const uint32_t crc = outlook_crc(p, kPartial);
    return crc == partial && (!full || crc32_update(crc, p + kPartial, kFull - kPartial) == whole);
}
