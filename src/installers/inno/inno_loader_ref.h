// Inno Setup's old loader (before the loader table moved into the program's
// resources) keeps a reference to its loader table at 0x30 of the program:
// the mark "Inno", the table's offset (u32le) and that offset's complement
// (u32le). The program pass and the Inno reader both read it here.
#pragma once

#include <cstdint>

#include "installers/inno/inno_probe.h"
#include "util/byte_view.h"

inline constexpr uint64_t INNO_LOADER_REF_AT = 0x30;
inline constexpr uint64_t INNO_LOADER_REF_SIZE = 12;

struct inno_loader_ref_t {
    uint32_t table_at;  // the loader table's file offset
    uint32_t check;     // its complement, when the reference is sound
};

// The reference in the INNO_LOADER_REF_SIZE bytes at p (rem of them there):
// false when they are not all there or do not open with the mark.
[[nodiscard]] inline bool inno_loader_ref_parse(const uint8_t* p, uint64_t rem, inno_loader_ref_t* out) {
    ByteCursor c(p, rem);
    c.skip(4);  // the mark
    out->table_at = c.u32le();
    out->check = c.u32le();
    return c.ok() && inno_loader_mark_at(p, rem);
}

// Whether the offset and its complement agree.
inline bool inno_loader_ref_sound(const inno_loader_ref_t& r) { return r.table_at == ~r.check; }
