// LHA/LZH archives, also behind a self-extracting program.
//
// Level 0 and 1 header (little-endian), S = byte 0, S + 2 bytes in all:
//   0 S   1 checksum: low 8 bits of the sum of the S bytes from offset 2
//   2 method id "-lh5-" ...   7 u32 packed size (level 1: with the extended
//   headers)   11 u32 original size   15 u32 time   19 attribute   20 level
//   21 name length N   22 name   22+N u16 CRC-16 of the data
//   level 1: 24+N OS id, 25+N u16 size of the first extended header
// Level 2 header: 0 u16 total header size, 2 method, 7 packed, 11 original,
//   15 time, 19 0x20, 20 level, 21 u16 data CRC-16, 23 OS id, 24 u16 size of
//   the first extended header; the header ends after its total size.
// Extended header: its announced size covers a type byte, the content and
//   the u16 size of the next one (0 ends the chain). Types read: 0x00 header
//   CRC (level 2), 0x01 file name, 0x02 directory name, 0x50 Unix mode.
// The member's data follows its header; the archive ends at a 0 byte or at
// the end of the file.
//
// The reader's files:
//   lzh_header.cpp   the header of each level and its extended headers, the
//                    checks made there (a level 0 or 1 header's sum, a level
//                    2 header's CRC-16, sizes within the file), the first
//                    header behind a self-extractor's stub
//   lzh_format.cpp   the listing (lzh_next_entry), the row of the format
//                    table; a member is listed with the warning its
//                    extraction will give
//   lzh_extract.cpp  extraction: the header read again, the member decoded
//                    by its method's class through codecs/lzh/
//   lzh_probe.h/.cpp the detection tests: the method id at LZH_METHOD_AT of
//                    every header level, LHA's stub marks; the scanner's key
// The data's CRC-16 goes to the host, which sums what is written.
#pragma once

#include <cstdint>

#include "core/handle.h"

enum lzh_class_t : int {
    LZH_CLASS_STORED,
    LZH_CLASS_DYNAMIC,
    LZH_CLASS_STATIC,
    LZH_CLASS_LZSS,
    LZH_CLASS_DIR,
    LZH_CLASS_UNSUPPORTED,
};

enum : uint32_t { LZH_NAME_MAX = 1024, LZH_SFX_SEARCH = 65536 };

struct lzh_header_t {
    uint32_t header_size;  // bytes from the header's start to the data
    char method[6];
    lzh_class_t method_class;
    uint64_t packed;       // the data's bytes (level 1: without the extended headers)
    uint32_t original;
    uint8_t level;
    uint16_t data_crc;
    uint16_t header_crc;
    uint8_t has_header_crc;
    uint16_t unix_mode;
    uint8_t damaged;  // a checksum or CRC that does not match
    uint8_t end_mark; // ARCERR_UNEXPECTED_EOF at the archive's end (a 0 byte or the file's end), not inside a header
    char name[LZH_NAME_MAX];
    char dir[LZH_NAME_MAX];
};

// The reader's state (h->state), made by the lister when a listing starts.
struct lzh_state_t {
    bool finished;         // a failed or ended listing stays finished
    uint64_t next;         // where the next header lies
    uint8_t data_cut;      // the member just listed has data past the file's end
};

// Where an extraction's bytes go.
struct lzh_sink_t {
    host_file_t* dest;
    host_ctx_t* ctx;  // its progress is charged
};

// Reads the header at `pos` of the file of `size` bytes (0 when the size is
// unknown). extracting: the method must be one the reader knows. A module
// code: ARCERR_UNSUPPORTED_VERSION for a level 3 header,
// ARCERR_UNSUPPORTED_METHOD, ARCERR_BAD_HEADER, ARCERR_READ, ARCERR_NO_MEMORY;
// ARCERR_MALFORMED_HEADER (a sum or CRC that fails, when extracting) only
// when nothing else failed; ARCERR_UNEXPECTED_EOF with h->end_mark set where
// the archive ends, without it where the file ends inside the header.
[[nodiscard]] int lzh_read_header(host_file_t* f, uint64_t size, uint64_t pos, lzh_header_t* h, int extracting,
                                  host_ctx_t* ctx);
// Walks the extended headers from `at`, the first announced as `size` bytes,
// into h; *bytes receives their total size, *crc_at (when there is a 0x00
// header: h->has_header_crc says so) the file offset of the header CRC
// stored there, else it stays. A module code, as lzh_read_header answers.
[[nodiscard]] int lzh_read_ext_headers(host_file_t* f, uint64_t at, uint32_t size, uint64_t fsize, lzh_header_t* h,
                                       uint64_t* bytes, uint64_t* crc_at, host_ctx_t* ctx);
lzh_class_t lzh_method_class(const char* method);
// Whether the Unix mode's type bits name a kind other than a regular file (a
// link, a directory, a device, a pipe, a socket): a member with data under
// such a mode is listed and extracted with the warning. Type bits that name
// no kind are passed over: the format gives them no meaning to contradict.
bool lzh_mode_names_other_kind(uint16_t unix_mode);
// Where the listing starts, into *start: the first header in the first
// 64 KiB (a self-extractor's stub comes first); 0 when none is there; the end
// of the searched block when a candidate reaches past it. ARCERR_OK, or
// ARCERR_NO_MEMORY.
[[nodiscard]] int lzh_find_first_header(host_file_t* f, uint64_t* start, host_ctx_t* ctx);

// A zeroed state, or null without memory; and its free (null is fine).
[[nodiscard]] lzh_state_t* lzh_state_create(host_ctx_t* ctx);
void lzh_state_free(lzh_state_t* st, host_ctx_t* ctx);

int lzh_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int lzh_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
// Frees the reader's state when the handle closes.
void lzh_close(arc_handle_t* h);

// Extracts the member whose header lies at `pos` of the file of fsize bytes:
// reads the header again, decodes by the method's class and writes to out.
// A module code; ARCERR_MALFORMED_HEADER after the data were written when
// the header was damaged or the member is no regular file.
[[nodiscard]] int lzh_decode_member(host_file_t* f, uint64_t fsize, uint64_t pos, lzh_sink_t* out);
// Copies `size` stored bytes from `at`: ARCERR_OK, ARCERR_READ when the file
// ends first (what it had is written), ARCERR_UNEXPECTED_EOF when size
// exceeds the packed bytes, or the way out's code.
[[nodiscard]] int lzh_copy_stored(host_file_t* f, uint64_t at, uint64_t packed, uint64_t size, lzh_sink_t* out);
// Writes n decoded bytes and charges them: arc_write_charged's code.
[[nodiscard]] int lzh_flush_output(const uint8_t* buf, uint64_t n, lzh_sink_t* out);
