// cpio archives in their three ASCII forms. Every member is a header, its
// name and its stored data; the member named "TRAILER!!!" ends the archive.
//
//   portable (odc)  magic "070707", 76-byte header, octal fields:
//                   mode at 18 (6), name size at 59 (6), file size at 65 (11)
//   new (newc)      magic "070701", 110-byte header, hex fields:
//                   mode at 14 (8), file size at 54 (8), name size at 94 (8),
//                   check at 102 (8, zero); header plus name, and the data,
//                   each padded to 4 bytes from the archive start
//   new with sums   magic "070702", the new layout whose check field holds
//                   the sum of the data's bytes (modulo 2^32), compared as
//                   the bytes are extracted (a mismatch: ARCERR_BAD_DATA
//                   after them)
//
// The name size counts the name's terminating NUL. The binary forms are
// refused.
//
// Hard links in the new layouts: the names of one file (the same device
// and inode, a link count above 1) carry its bytes once, on one of them;
// the others have size 0. GNU cpio puts the bytes on the last name of a
// run of adjacent names; bsdtar on the last name too, but with other files
// between the names. Each name without bytes is listed with the bytes of
// its file wherever they stand: the files of several names are indexed once
// per handle, by one walk of the headers, when the first such name comes.
#pragma once

#include <cstdint>

#include "core/handle.h"

enum : uint32_t { CPIO_ODC = 29127, CPIO_NEWC = 29121, CPIO_CRC = 29122 };  // the magics read as octal

// Where the bytes of a file of several names are.
struct cpio_link_t {
    uint64_t dev_major, dev_minor, ino;
    uint64_t data_offset;
    uint64_t file_size;
    uint32_t check;
};

// The archive's files of several names that carry bytes, sorted by device
// and inode (and by offset, the first in the archive first).
struct cpio_link_index_t {
    cpio_link_t* entries;  // host memory
    uint64_t count;
    bool built;
    int32_t ended_with;    // 0 when the walk reached the trailer, else the code it stopped on
};

struct cpio_state_t {
    uint32_t kind;  // CPIO_ODC, CPIO_NEWC or CPIO_CRC
    uint64_t mode;
    uint64_t ino, nlink, dev_major, dev_minor;  // of the new layouts
    cpio_link_index_t links;  // kept from listing to listing (a property of the file)
    uint32_t check;  // the data's byte sum (CPIO_CRC)
    uint64_t file_size;  // the member's, as its header gives it
    uint64_t name_size;
    uint64_t data_offset;  // of the current member; the next header follows its data
    uint64_t archive_size;  // as the host told it, when size_known
    bool size_known;
    char name[1024 + 1];
    uint8_t header[110];
};

// A state for an archive of archive_size bytes (when size_known: the host
// told it; else no header is read): ARCERR_OK or ARCERR_NO_MEMORY.
[[nodiscard]] int cpio_create(cpio_state_t** out, uint64_t archive_size, bool size_known, host_ctx_t* ctx);
void cpio_free(cpio_state_t* state, host_ctx_t* ctx);
// Reads the header after the current member: 0 or a module error code.
[[nodiscard]] int cpio_read_header(cpio_state_t* state, host_file_t* file, host_ctx_t* ctx);
// Whether the header read last is the trailer member's.
[[nodiscard]] bool cpio_is_trailer(const cpio_state_t* state);
void cpio_fill_member(arc_member_t* m, const cpio_state_t* state);
int cpio_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
