// Debian packages: an ar archive whose first member, "debian-binary", holds
// the format's version ("2.0\n"); the members after it (control and data
// archives) are listed.
//
// The members and their order are the format's, as dpkg-deb holds a package
// to them: "debian-binary", then "control.tar" with the extension of a
// compressor dpkg knows for it, then "data.tar" likewise, with add-on members
// whose names begin with '_' before either; what follows the data archive is
// the format's to add and is listed as it stands. A name is compared as dpkg
// compares it: trailing blanks and then one '/' cut, and only up to a NUL.
// It is listed without its blanks and without the '/' that GNU ar (System V
// names) puts at its end; a BSD ar long name ("#1/" and its length) is read
// from the start of the member's data, which the member then leaves out.
//
// ar layout: "!<arch>\n", then members, each a 60-byte header and its data
// padded to an even offset. Header fields (text):
//   0 name (16)   16 mtime (12)   28 owner (6)   34 group (6)
//   40 mode (8, octal)   48 size (10, decimal)   58 end marker "`\n"
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "util/byte_view.h"

struct ar_header_t {
    char name[17];  // printable, trailing blanks cut
    char raw_name[16];  // the field as it stands
    char mode[8];
    // Ten decimal digits can exceed 32 bits: kept in 64 so that a large size
    // can never turn the skip to the next member into a backward seek.
    uint64_t size;
};

// Where a package's walk stands among the members its format requires.
enum class DebStage : uint8_t {
    Control,  // the control archive comes next
    Data,     // the data archive comes next
    Done,     // the data archive was listed
};

// The reader's state (h->state), made by the lister when a listing starts:
// where the next member's header lies, whether the end marker of the
// "debian-binary" header, which is not listed, was damaged (the listing then
// ends with the warning), how far the walk came among the required members
// (a package that ends before its data archive was cut short), and whether
// a member broke the format's names or order (the listing then ends with
// ARCERR_BAD_FORMAT, every member listed).
struct deb_state_t {
    uint64_t next;
    bool head_damaged;
    DebStage stage;
    bool order_damaged;
};

// Parses the 60-byte header at the cursor: ARCERR_OK,
// ARCERR_MALFORMED_HEADER (the end marker "`\n" is damaged; the fields are
// read all the same), ARCERR_BAD_HEADER (a bad number field) or
// ARCERR_UNEXPECTED_EOF (fewer than 60 bytes there).
[[nodiscard]] int deb_read_ar_header(ar_header_t* h, ByteCursor& c);
// 1 with a member; the outcome goes to the status record's last error. A new
// listing (first, or the file at its start) reads the package's head again.
int deb_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int deb_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
