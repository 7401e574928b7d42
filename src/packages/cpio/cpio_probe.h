// cpio's detection tests: the header magic and the header the scanner takes
// as an archive's start. The scanner and the reader read them here (cpio.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// A header opens with six characters of magic: "070701" (hexadecimal
// fields), "070707" (octal fields), "070702" (the first with data sums).
inline constexpr uint32_t CPIO_MAGIC_LEN = 6;
extern const uint8_t cpio_magic_newc[CPIO_MAGIC_LEN];
extern const uint8_t cpio_magic_odc[CPIO_MAGIC_LEN];
extern const uint8_t cpio_magic_crc[CPIO_MAGIC_LEN];

// A cpio header's magic: 1 "070701", 2 "070707", 3 "070702", 0 any other.
int cpio_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: an archive's start at p: a whole header of one of
// those forms and a byte behind it, its text fields ASCII (octal digits in
// the "070707" form), and a name size, read as the reader reads it, that is
// not 0 and leaves room in the file of file_size bytes (when size_known: the
// host told it; else none is left).
ProbeAnswer cpio_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
