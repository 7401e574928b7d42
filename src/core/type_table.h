// The static table of the 61 container types the module knows: id, display
// name and ';'-separated extensions. Type ids cross to the host.
#pragma once

#include <cstdint>

struct arc_type_row_t {
    uint64_t type;
    const char* name;
    const char* extensions;
};

enum : uint32_t { ARC_TYPE_COUNT = 61 };

// ARC_TYPE_COUNT rows followed by a row of zeros.
extern const arc_type_row_t arc_type_table[ARC_TYPE_COUNT + 1];

// The row of a type id, or null.
const arc_type_row_t* arc_type_row(uint32_t type);
