// The compound file's header, the one layout detection and the reader both
// read, through one function (cfb_header_read, cfb_open.cpp): the scanner's
// and the content detector's tests, the Windows Installer package's test
// (installers/msi) and cfb_open all take a header by the same rule.
//
//    0  8  signature D0 CF 11 E0 A1 B1 1A E1   8 16 class id
//   24  u16 minor version             26 u16 major version: 3 or 4
//   28  u16 byte order FFFE           30 u16 sector shift: 9 with version 3, 12 with 4
//   32  u16 mini sector shift: 6      44 u32 FAT sector count
//   48  u32 first directory sector    60 u32 first mini-FAT sector
//   68  u32 first DIFAT sector        72 u32 DIFAT sector count
//   76  109 x u32 DIFAT entries, to the header's end at 512
// Sector n lies (n + 1) << shift bytes from the header's start.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

inline constexpr uint32_t CFB_SIGNATURE_LEN = 8;
extern const uint8_t cfb_signature[CFB_SIGNATURE_LEN];
inline constexpr uint32_t CFB_CLASS_ID_AT = 8;
inline constexpr uint32_t CFB_CLASS_ID_LEN = 16;
inline constexpr uint32_t CFB_HEADER_SIZE = 512;
inline constexpr uint32_t CFB_HEADER_DIFAT_AT = 76;
inline constexpr uint32_t CFB_HEADER_DIFAT = 109;
// The sizes the format allows: 512-byte sectors in version 3, 4,096-byte
// ones in version 4; 64-byte mini sectors in both.
inline constexpr uint32_t CFB_V3_SHIFT = 9;
inline constexpr uint32_t CFB_V4_SHIFT = 12;
inline constexpr uint32_t CFB_MINI_SHIFT = 6;
inline constexpr uint32_t CFB_BYTE_ORDER = 0xFFFE;

struct cfb_header_t {
    uint8_t class_id[CFB_CLASS_ID_LEN];
    uint32_t major_version;
    uint32_t sector_shift;
    uint32_t fat_sectors;
    uint32_t dir_start;
    uint32_t minifat_start;
    uint32_t difat_start;
    uint32_t difat_sectors;
};

// The header's fields in the rem bytes at p (its first CFB_HEADER_DIFAT_AT;
// the DIFAT entries behind them are the reader's to take), judged as the
// format has them: ARCERR_OK for the signature, the byte order, and a major
// version with its sector size and 64-byte mini sectors; ARCERR_UNKNOWN_FORMAT
// for any other; ARCERR_READ when fewer bytes are there.
[[nodiscard]] int cfb_header_read(const uint8_t* p, uint64_t rem, cfb_header_t* out);
// The eight signature bytes of a compound file: 1 or 0.
int cfb_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: a header at p that cfb_header_read takes.
ProbeAnswer cfb_probe_at(const uint8_t* p, uint64_t rem);
// The content detector's test of a look-alike: a compound file's signature
// at p and a class id that begins with four zero bytes.
ProbeAnswer cfb_plain_probe_at(const uint8_t* p, uint64_t rem);
