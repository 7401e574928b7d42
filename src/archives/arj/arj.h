// ARJ archives, also behind a self-extracting program.
//
// Every header: u16 id 0xEA60 (bytes 60 EA), u16 basic header size (0 ends
// the archive), the basic header, u32 CRC-32 of it, then extended headers
// (u16 size, 0 ends them; that many bytes; u32 CRC). The basic header:
//   0 first-header size   1 archiver version   2 minimum version to extract
//   3 host OS   4 flags (ARJ_FLAG_)   5 method (ARJ_METHOD_)   6 file type
//   (0 binary, ARJ_TYPE_)   7 reserved   8 u32 date/time
//   12 u32 compressed size   16 u32 original size   20 u32 CRC-32 of the file
//   24 u16 file-spec position   26 u16 access mode   28 u16 host data
//   the file name (NUL-terminated) at the first-header size, then a comment.
// The archive starts with a main header (ARJ_TYPE_COMMENT), found by a scan that
// checks the CRC, so a self-extractor's stub may come first; each member is
// a file header followed by its compressed data.
//
// The reader's files and where its checks are made:
//   arj_format.cpp   the row (arc_format_arj) and the listing's entry
//                    (arj_next_entry); a header that fails its CRC is listed
//                    with ARCERR_MALFORMED_HEADER, the main header's told with
//                    the first member; an end mark with file headers behind
//                    it ends the listing with ARCERR_BAD_HEADER
//   arj_header.cpp   the header scan (its CRC decides a candidate) for the
//                    main header and behind the end mark, and one header a
//                    call: the basic header's CRC-32, the extended headers'
//                    sizes held to the file
//   arj_extract.cpp  extraction's entry (arj_extract): stored, methods 1 to 3
//                    and method 4 through codecs/arj/ and the LZH decoder;
//                    the member's CRC-32 is the host's to compare; the piece
//                    of a file a volume holds answers ARCERR_MULTI_VOLUME
//                    after its bytes
//   arj_probe.h/.cpp the detection tests: the header mark, the main header the
//                    scanner takes, the self-extractor's header search
#pragma once

#include <cstdint>

#include "core/handle.h"

enum : uint32_t {
    ARJ_SCAN_SPAN = 500002,  // the main header starts within the first 500,000 bytes
    ARJ_FIRST_HEADER_MIN = 30,  // the basic header's fields up to the host data
    ARJ_FLAG_GARBLED = 0x01,
    ARJ_FLAG_VOLUME = 0x04,   // a file header's: the file goes on in the next volume
    ARJ_FLAG_EXTFILE = 0x08,  // a file header's: the file began in the volume before
    ARJ_TYPE_TEXT = 1,
    ARJ_TYPE_COMMENT = 2,  // the main header's
    ARJ_TYPE_DIR = 3,
    ARJ_OS_UNIX = 2,
    ARJ_METHOD_STORED = 0,
    ARJ_METHOD_FASTEST = 4,  // the last method; methods 1 to 3 share one decoder
    ARJ_NEWEST_NEEDED = 3,   // the newest minimum version to extract this reader reads
    ARJ_VERSION_NO_FASTEST = 1,  // archives of this version have no ARJ_METHOD_FASTEST
};

struct arj_header_t {
    uint8_t first_size, version, min_version, host_os, flags, method, file_type;
    uint32_t time, packed, original, crc;
    uint64_t data_offset;  // after the extended headers
    char name[513];
    uint8_t end;           // the archive's end mark was read
};

// One member's extraction: where its data lie, how it was made, and where
// its bytes go.
struct arj_state_t {
    host_file_t* in;
    host_file_t* out;
    host_ctx_t* ctx;      // its progress is charged
    uint64_t data_offset;
    uint32_t packed, original;
    uint8_t host_os, file_type, version, min_version, flags, method;
    uint8_t text_mask;    // 0x7F for text made elsewhere than on Unix, else 0xFF
};

// Reads the header at `pos` of the file of fsize bytes (0 when the size is
// unknown: no header is read then): ARCERR_OK; ARCERR_MALFORMED_HEADER when
// its CRC does not match (or it is longer than 2,600 bytes: it is skipped);
// ARCERR_BAD_HEADER for a wrong id or a short header; ARCERR_UNEXPECTED_EOF
// for a short id, the end mark (with h->end set) or extended headers that
// pass the end of the file.
[[nodiscard]] int arj_read_header(host_file_t* f, uint64_t fsize, uint64_t pos, arj_header_t* h, host_ctx_t* ctx);
// Looks for a header whose basic header's CRC-32 matches, starting within
// ARJ_SCAN_SPAN bytes from `from` on, in the file of fsize bytes: ARCERR_OK
// with *found set, its offset in *at and (type not null) its file type in
// *type, or *found clear when there is none; ARCERR_NO_MEMORY.
[[nodiscard]] int arj_find_header(host_file_t* f, uint64_t fsize, uint64_t from, uint64_t* at, uint8_t* type,
                                  bool* found, host_ctx_t* ctx);
// The main header: the first such header from the file's start.
[[nodiscard]] int arj_find_main_header(host_file_t* f, uint64_t fsize, uint64_t* at, bool* found, host_ctx_t* ctx);
// Whether the bytes behind the end mark at end_mark hold headers the listing
// passed over: a file header whose size field reads 0 (so it read as the end
// mark), or a file header further on. Padding, ARJ-PROTECT's recovery data
// and another archive put behind this one are none. ARCERR_OK with *told
// set or clear; ARCERR_NO_MEMORY.
[[nodiscard]] int arj_headers_after_end(host_file_t* f, uint64_t fsize, uint64_t end_mark, bool* told,
                                        host_ctx_t* ctx);

// Writes n decoded or stored bytes of the member, masked as its type asks,
// and charges them: a module code.
[[nodiscard]] int arj_write(arj_state_t* st, const uint8_t* bytes, uint64_t n);
// Methods 1 to 3 (static Huffman) and method 4 (unary-prefixed codes) of the
// member into its output: a module code.
[[nodiscard]] int arj_decode(arj_state_t* st);
[[nodiscard]] int arj_decode_fast(arj_state_t* st);

int arj_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int arj_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
