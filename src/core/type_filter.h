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

// The detectors ask for a type's bit at every position they test, so the bits
// are looked up in O(1): a table indexed by id modulo the smallest modulus
// under which no two row ids collide, built from the rows at compile time.
namespace arc_detail {

constexpr uint32_t kBitSlots = 512;

constexpr bool ids_apart(uint32_t m) {
    for (uint32_t i = 0; i < ARC_TYPE_COUNT; ++i)
        for (uint32_t j = i + 1; j < ARC_TYPE_COUNT; ++j)
            if (arc_type_rows[i].id % m == arc_type_rows[j].id % m) return false;
    return true;
}

constexpr uint32_t bit_modulus() {
    for (uint32_t m = ARC_TYPE_COUNT; m <= kBitSlots; ++m)
        if (ids_apart(m)) return m;
    return 0;
}

inline constexpr uint32_t kBitModulus = bit_modulus();
static_assert(kBitModulus != 0, "no modulus up to kBitSlots keeps the type ids apart");

struct BitSlot {
    uint32_t id;
    arc_type_bit_t bit;
};

struct BitTable {
    BitSlot slot[kBitSlots];
};

constexpr BitTable bit_table() {
    BitTable t{};
    for (const arc_type_row_t& r : arc_type_rows) t.slot[r.id % kBitModulus] = {r.id, r.bit};
    return t;
}

inline constexpr BitTable kBits = bit_table();

}  // namespace arc_detail

// The filter bit of a type, from its row; {0, 0} for a type without one.
constexpr arc_type_bit_t arc_type_bit(uint32_t type) {
    const arc_detail::BitSlot& s = arc_detail::kBits.slot[type % arc_detail::kBitModulus];
    return s.id == type ? s.bit : arc_type_bit_t{0, 0};  // an empty slot holds {0, 0}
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
