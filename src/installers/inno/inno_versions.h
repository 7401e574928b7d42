// Inno Setup version strings and the version index.
//
// The setup data starts with a 64-byte version string, "Inno Setup Setup
// Data (5.5.7) (u)" or the older "My Inno Setup Extensions Setup Data (3.0.4)".
// Every record that follows is laid out by the version that wrote it; the
// index (1 to 124) names that layout for the rest of the reader.
//   0  not a version string
//   1  a version newer than the table (6602 and up, except 6700)
//   2  a version the table lacks
//   3..124 a known layout
#pragma once

#include <cstdint>

enum : uint32_t {
    INNO_VERSION_NONE = 0,
    INNO_VERSION_TOO_NEW = 1,
    INNO_VERSION_UNKNOWN = 2,
    INNO_VERSION_MAX = 124,
};

[[nodiscard]] uint32_t inno_version_from_string(const uint8_t* text64);
[[nodiscard]] int inno_version_is_unicode(uint32_t index);
[[nodiscard]] int inno_version_is_ambiguous(uint32_t index);
