// MacBinary's detection test: a header whose fields hold what a MacBinary
// writer puts there, which the scanner runs and whose places the reader
// reads too (macbinary.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The 128-byte header: a zero (the old version byte), the name's length
// (at most MACBIN_NAME_MAX) and the name; a zero at MACBIN_ZERO_AT; the data
// and resource forks' lengths (u32be each) at MACBIN_FORKS_AT; MacBinary
// III's "mBIN" at MACBIN_SIGNATURE_AT; the version that wrote it and the
// version a reader needs at MACBIN_WRITER_AT and MACBIN_READER_AT (0, or 129
// and up for II and III), and the header's CRC-16 at MACBIN_CRC_AT.
inline constexpr uint64_t MACBIN_HEADER = 128;
inline constexpr uint32_t MACBIN_NAME_LEN_AT = 1;
inline constexpr uint32_t MACBIN_NAME_AT = 2;
inline constexpr uint32_t MACBIN_NAME_MAX = 63;
inline constexpr uint32_t MACBIN_ZERO_AT = 74;
inline constexpr uint32_t MACBIN_FORKS_AT = 83;
inline constexpr uint32_t MACBIN_SIGNATURE_AT = 102;
inline constexpr uint32_t MACBIN_WRITER_AT = 122;
inline constexpr uint32_t MACBIN_READER_AT = 123;
inline constexpr uint32_t MACBIN_CRC_AT = 124;
inline constexpr uint32_t MACBIN_SIGNATURE_LEN = 4;
extern const uint8_t macbin_signature[MACBIN_SIGNATURE_LEN];  // "mBIN"

// The scanner's test: a MacBinary header at p (rem bytes there, the header
// and a byte at least) whose forks fit in a file of file_size bytes (when
// size_known: the host told it; else none fits).
ProbeAnswer macbin_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
