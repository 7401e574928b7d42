// The type filter: six 32-bit words with one bit per detectable type. Word 0
// holds plain archives and compressed files, word 1 self-extractors and
// installers, word 2 encoded files and messages, word 3 mailboxes, caches and
// mail stores, word 4 disk images and file systems, word 5 carriers and
// documents. A detector tests a type only when its bit is set.
#pragma once

#include <cstdint>

#include "abi.h"

#include "core/type_bits.h"
#include "core/type_rows.h"

// The filter bit of a type, from its row; {0, 0} for a type without one.
constexpr arc_type_bit_t arc_type_bit(uint32_t type) {
    const arc_type_row_t* r = arc_type_row(type);
    return r ? r->bit : arc_type_bit_t{0, 0};
}

// Called with constant types, this folds to one mask test.
inline bool arc_filter_allows(const arc_type_filter_t* f, uint32_t type) {
    arc_type_bit_t b = arc_type_bit(type);
    return b.bit != 0 && (f->w[b.word] & b.bit) != 0;
}

// The fixed filter of the embedded-archive search: ARJ, ZIP, TAR, GZ, LZH,
// CAB, RAR, BZ2, ACE and 7-Zip.
inline constexpr arc_type_filter_t ARC_EMBEDDED_SCAN_MASK = arc_rows_mask(ARC_ROW_EMBEDDED_SCAN, 0);
static_assert(ARC_EMBEDDED_SCAN_MASK.w[0] == 0x20F37 && ARC_EMBEDDED_SCAN_MASK.w[1] == 0);
// What a host that gives no type list allows: every bit but the words of the
// rows that are off by default (word 4, the disk images and file systems).
constexpr arc_type_filter_t arc_default_mask() {
    arc_type_filter_t f{};
    for (uint32_t& w : f.w) w = 0xFFFFFFFFu;
    for (const arc_type_row_t& r : arc_type_rows)
        if (r.flags & ARC_ROW_OFF_BY_DEFAULT) f.w[r.bit.word] = 0;
    return f;
}
inline constexpr arc_type_filter_t ARC_DEFAULT_MASK = arc_default_mask();
static_assert(ARC_DEFAULT_MASK.w[4] == 0 && ARC_DEFAULT_MASK.w[0] == 0xFFFFFFFFu);

// ORs the bits of a type list into a zeroed filter; a null list allows every
// type except the disk images (word 4). -1 for a null filter.
int arc_type_mask(const arc_type_desc_t* list, arc_type_filter_t* filter);
