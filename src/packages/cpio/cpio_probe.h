// cpio's detection tests: the header magic and the header the scanner takes
// as an archive's start. The scanner and the reader read them here (cpio.cpp).
#pragma once

#include <cstdint>

// A cpio header's magic: 1 "070701" (hexadecimal fields), 2 "070707" (octal
// fields), 3 "070702" (the first with data sums), 0 any other.
int cpio_signature_at(const uint8_t* p, uint64_t rem);
// What the scanner takes as a cpio archive's start: a whole header of one of
// those forms, its text fields ASCII (octal digits in the "070707" form), and
// a name size, read as the reader reads it, that is not 0 and leaves room in
// a file of file_size bytes (0 when the host could not tell). Answers the
// form, or 0.
int cpio_header_at(const uint8_t* p, uint64_t rem, uint64_t file_size);
