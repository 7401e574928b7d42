// RAR reader: ARCTYPE_RAR (20) and ARCTYPE_RAR_SFX (21), a RAR archive on its
// own or behind a self-extractor's program.
//
// Two header formats. Archives of format 1.5 to 4.x ("version 3" below) are a
// chain of blocks, all integers little-endian:
//
//   marker   "Rar!" 1A 07 00 (7 bytes)
//   block    0 u16 header CRC | 2 u8 type | 3 u16 flags | 5 u16 header size
//            (whole header, >= 7) | [flags 0x8000, blocks other than file
//            and service headers] 7 u32 size of the data behind the header
//   main     type 0x73; flags 0x08 solid archive, 0x80 encrypted headers
//   file     type 0x74 (service 0x7A, same layout): 7 u32 packed size |
//            11 u32 unpacked size | 15 u8 host OS | 16 u32 data CRC-32 |
//            20 u32 DOS time | 24 u8 unpack version | 25 u8 method ('0'
//            stored to '5') | 26 u16 name size | 28 u32 attributes |
//            [flags 0x100] 32 u32 high packed, 36 u32 high unpacked | name;
//            flags 0x01/0x02 continued from / into another volume, 0x04
//            encrypted, 0x10 solid, 0xE0 all set directory, 0x200 the name
//            holds an 8-bit name, a NUL and a packed Unicode form; the
//            packed data follows the header
//   end      type 0x7B
//
// Archives of format 5.0 ("version 5") use variable-length integers (vint:
// 7 bits a byte, low group first, bit 7 = more):
//
//   marker   "Rar!" 1A 07 01 00 (8 bytes)
//   header   u32 CRC-32 | vint size of the rest | vint type (1 main, 2 file,
//            3 service, 4 archive encryption, 5 end) | vint flags (0x01
//            extra area, 0x02 data, 0x08/0x10 continued from / into another
//            volume) | [vint extra size] | [vint data size] | body | extra
//   main     vint archive flags (0x02 volume number follows, 0x04 solid)
//   file     vint file flags (0x01 directory, 0x02 mtime, 0x04 CRC-32, 0x08
//            size unknown) | vint unpacked size | vint attributes | [u32
//            mtime] | [u32 CRC-32] | vint compression info (bits 0-5
//            version, 6 solid, 7-9 method, 10-13 dictionary) | vint host OS
//            | vint name length | UTF-8 name
//   extra    records of vint size (type and data) | vint type (1 encryption,
//            5 redirection, 7 service data) | data
//
// Header CRCs are verified: version 3 keeps the low 16 bits of the CRC-32
// of a block from its type on (a RAR 1.5 to 2.x comment inside the main or a
// file header has a CRC of its own, and the header's stops before it; a
// RAR 2.x subblock's covers the bytes behind it too), version 5 the CRC-32
// of a header from its size field on. A file header that fails its CRC is
// listed and extracted with the warning ARCERR_MALFORMED_HEADER; a main or
// end header, or a block skipped on the way, ends the listing with it. A
// version-5 member's BLAKE2sp digest (hash record) is compared with its
// bytes as they are written. Nothing is ever decrypted:
// encrypted members are listed with ARCFLAG_ENCRYPTED and refused.
//
// The reader's files and where its checks are made:
//   rar_format.cpp      the row (arc_format_rar) and the per-handle state
//   rar_list.cpp        the listing's entry (rar_next_entry): one member per
//                       file, comment or stream header; a damaged main, end
//                       or skipped header is told when the walk ends
//   rar_open.cpp        the archive's start (the marker at the start, in the
//                       first bytes or behind a self-extractor's program),
//                       the main header; every header buffer is held to
//                       what the file has left (rar_header_room)
//   rar_headers_v3.cpp  1.5 to 4.x blocks: each block's CRC, its sizes
//                       against the file, comments and subblocks
//   rar_headers_v5.cpp  5.0 headers: the vints, each header's CRC-32, the
//                       extra records
//   rar_members.cpp     the next header of either version, the answers about
//                       a member (sizes, flags) and its name, the packed
//                       Unicode names of 1.5 to 4.x
//   rar_extract.cpp     extraction's entry (rar_extract): the solid walk,
//                       the decoders of codecs/rar/ and what their statuses
//                       answer, the BLAKE2sp digest after the bytes
//   rar_probe.h         the detection tests: the marker block, the search for
//                       it behind a self-extractor (rar_open.cpp)
#pragma once

#include <cstdint>

#include "archives/rar/rar_probe.h"
#include "core/format.h"
#include "core/handle.h"
#include "host/host_ctx.h"


struct rar20_state_t;
struct rar_decoder_t;
struct rar50_state_t;

enum : uint32_t {
    RAR_NAME_BUFFER = 8192,
    RAR_HEADER_BUFFER = 0x200000,  // the largest version-5 header (3-byte size vint) fits
    RAR_HEADER_START = 0x10000,    // the header buffer at first: a version-3 block (u16 size) fits
    RAR_WIDE_UNITS = 1024,
    RAR_SIG_WINDOW = 32,
};

// Block and header types.
enum : uint32_t {
    RAR3_MAIN = 0x73,
    RAR3_FILE = 0x74,
    RAR3_SERVICE = 0x7A,
    RAR3_END = 0x7B,
    RAR5_MAIN = 1,
    RAR5_FILE = 2,
    RAR5_SERVICE = 3,
    RAR5_CRYPT = 4,
    RAR5_END = 5,
};

// Header flags, each written once for the header readers and the accessors.
// Version 3: a block's flags (a file header's as listed above), and the main
// header's.
enum : uint32_t {
    RAR3_SPLIT_BEFORE = 0x01,
    RAR3_SPLIT_AFTER = 0x02,
    RAR3_ENCRYPTED = 0x04,
    RAR3_FILE_COMMENT = 0x08,  // RAR 1.5 to 2.x: a comment inside the file header
    RAR3_SOLID = 0x10,
    RAR3_DIRECTORY = 0xE0,  // all three bits set
    RAR3_LARGE = 0x100,     // the high halves of the sizes follow
    RAR3_UNICODE = 0x200,
    RAR3_ADDED_SIZE = 0x8000,
    RAR3_MAIN_COMMENT = 0x02,  // RAR 1.5 to 2.x: the archive comment inside the main header
    RAR3_MAIN_SOLID = 0x08,
    RAR3_MAIN_ENCRYPTED_HEADERS = 0x80,
};
// Version 5: a header's flags, the main header's archive flags, a file
// header's file flags, and its compression information's solid bit.
enum : uint64_t {
    RAR5_HEAD_EXTRA = 0x0001,
    RAR5_HEAD_DATA = 0x0002,
    RAR5_SPLIT_BEFORE = 0x0008,
    RAR5_SPLIT_AFTER = 0x0010,
    RAR5_ARCHIVE_VOLUME_NUMBER = 0x0002,
    RAR5_ARCHIVE_SOLID = 0x0004,
    RAR5_FILE_DIRECTORY = 0x0001,
    RAR5_FILE_MTIME = 0x0002,
    RAR5_FILE_CRC = 0x0004,
    RAR5_FILE_SIZE_UNKNOWN = 0x0008,
    RAR5_COMP_SOLID = 0x40,
};

// The unpacked size a version-5 header gives when the size is not known.
constexpr uint64_t RAR5_SIZE_UNKNOWN = 0x7FFFFFFF7FFFFFFFull;

struct rar_main_header_t {
    uint32_t crc;
    uint64_t type, flags, size;
    uint64_t extra_size, data_size, archive_flags, volume;  // version 5
    uint16_t reserved1;                                     // version 3
    uint32_t reserved2;
    uint8_t damaged;  // the header fails its CRC
};

struct rar_file_header_t {
    uint32_t crc;
    uint64_t size, type, flags;
    uint64_t extra_size, data_size, file_flags;  // version 5
    uint32_t packed_low;                          // version 3
    uint64_t unpacked;
    uint64_t attributes;
    uint32_t high_packed, high_unpacked;          // version 3, flags 0x100
    uint32_t mtime;
    uint8_t unpack_version;
    uint8_t method;
    uint32_t data_crc;
    uint64_t comp_info;
    uint64_t host_os;
    uint64_t name_length;
    uint8_t name[RAR_NAME_BUFFER];
    uint8_t encrypted;
    uint64_t dictionary;
    uint8_t link;
    uint8_t comment;
    uint8_t stream;  // an NTFS alternate stream ("STM")
    uint64_t data_offset;  // file offset of the packed data behind the header
    uint8_t header_damaged;  // the header fails its CRC
    // Version 5: the BLAKE2sp digest of the member's bytes (hash record),
    // and whether the encryption record says checksums are keyed (then the
    // stored values are no plain digests).
    uint8_t has_blake2sp;
    uint8_t keyed_checksums;
    uint8_t blake2sp[32];
};

struct rar_v5_size_t {
    uint32_t crc;
    uint64_t size;  // bytes after the size field
    uint64_t body;  // file offset of those bytes
    uint32_t crc_register;  // the CRC-32 register over the size field, which the stored CRC covers too
};

struct rar_v5_base_t {
    uint64_t type, flags, extra_size, data_size;
};

struct rar_state_t {
    rar20_state_t* rar20;          // made on the first RAR 2.0 entry, kept for solid runs
    rar_decoder_t* rar29;          // the same for RAR 2.9 entries
    rar50_state_t* rar50;          // and for format 5.0 entries
    host_file_t* file;             // the archive, stored again at each extraction
    uint64_t packed_read;
    host_file_t* packed_source;
    uint64_t packed_pos;           // file offset of the next packed byte
    uint64_t packed_left;
    uint64_t unpacked;
    uint64_t written;
    uint32_t status;
    uint8_t first_extraction;
    uint64_t solid_position;       // header offset of the last solid entry decoded (RAR_NO_SOLID_POSITION: none)
    uint8_t total_loss;            // every member is encrypted: nothing comes out
    uint8_t window_lost;           // the last entry handled was not decoded whole: no solid entry can go on from it
    host_ctx_t* ctx;
    progress_t* progress;
    uint32_t* wide_name;           // RAR_WIDE_UNITS units, made on first use
    rar_main_header_t main;
    rar_file_header_t current;
    uint32_t version;              // 3 or 5
    uint8_t at_end;
    uint8_t listing;               // a listing has opened the archive
    uint8_t headers_damaged;       // the main header, the end or a block skipped on the way failed its CRC
    uint8_t* header_buffer;        // header_room bytes, made by rar_open, grown by rar_header_room
    uint32_t header_room;
    uint64_t next_header;
    uint64_t archive_size;         // the file's, as the frame told it (0 when it could not)
    // Output of the running extraction.
    host_file_t* output;
    uint8_t last_chunk;
};

constexpr uint64_t RAR_NO_SOLID_POSITION = UINT64_MAX;
// The furthest a header may place what follows it: the host positions a
// file at most here (arc_read_at refuses beyond).
constexpr uint64_t RAR_OFFSET_MAX = INT64_MAX;

// The row of types 20 and 21.
extern const arc_format_t arc_format_rar;

// State.
rar_state_t* rar_create(host_ctx_t* ctx, progress_t* progress, uint32_t* err);
void rar_reset(rar_state_t* s);
void rar_free(rar_state_t* s, host_ctx_t* ctx);

// Finding the archive and reading its main header; an ARCERR_ code.
// size: the file's, as the frame told it (0 when it could not: no header
// lies inside it).
[[nodiscard]] int rar_open(rar_state_t* s, host_file_t* f, uint64_t size);
// The first marker among the window bytes at start: ARCERR_OK with its
// offset in *at, ARCERR_NO_FILES for none, ARCERR_NO_MEMORY, or
// ARCERR_BAD_HANDLE for a missing argument.
int rar_find_signature(host_file_t* f, uint64_t start, uint32_t window, uint64_t* at, host_ctx_t* ctx);

// Headers.
// The file, comment or stream header at `at` (blocks of other kinds skipped)
// into s->current, read as the archive's version reads it; *found 0 at the
// end, *next where the next header starts.
[[nodiscard]] int rar_read_header(rar_state_t* s, uint64_t at, uint64_t* next, uint8_t* found, host_file_t* f,
                                  host_ctx_t* ctx);
[[nodiscard]] int rar_next_header(rar_state_t* s, rar_file_header_t** header, uint64_t* offset, host_file_t* f,
                                  host_ctx_t* ctx);
int rar_at_end(const rar_state_t* s);
// The header readers read at the offset they are given (at: the archive's
// marker for the main header, the header itself otherwise) and tell where
// the next header starts; the file's own position is theirs to move.
[[nodiscard]] int rar_read_main_header_v3(host_file_t* f, uint64_t at, rar_main_header_t* out, uint64_t* next,
                                          host_ctx_t* ctx);
// (size: the file's, which a format-5.0 main header must fit in.)
[[nodiscard]] int rar_read_main_header_v5(host_file_t* f, uint64_t at, uint64_t size, rar_main_header_t* out,
                                          uint64_t* next, host_ctx_t* ctx);
[[nodiscard]] int rar_read_header_v3(rar_file_header_t* out, rar_state_t* s, uint64_t at, uint64_t* next,
                                     uint8_t* found, host_file_t* f, host_ctx_t* ctx);
[[nodiscard]] int rar_read_file_header_v5(rar_file_header_t* out, uint8_t* found, uint64_t at, uint64_t* next,
                                          rar_state_t* s, host_file_t* f, host_ctx_t* ctx);
// Makes the header buffer hold at least size bytes (at most
// RAR_HEADER_BUFFER): ARCERR_READ when the file cannot hold a header of that
// size behind `body`, which is then not allocated for.
[[nodiscard]] int rar_header_room(rar_state_t* s, uint64_t body, uint64_t size);
[[nodiscard]] int rar_read_header_size_v5(rar_v5_size_t* out, host_file_t* f, uint64_t at, host_ctx_t* ctx);
// Whether the header whose size field was read into hs, and whose body is
// at body, holds its stored CRC-32.
bool rar_header_crc_holds_v5(const rar_v5_size_t& hs, const uint8_t* body);
class ByteCursor;
[[nodiscard]] int rar_parse_base_header_v5(rar_v5_base_t* out, ByteCursor& c, uint64_t header_size);
// A vint of at most `max` bytes; *err receives 0, ARCERR_BAD_HEADER (cut
// short) or ARCERR_UNSUPPORTED_TYPE (longer than 9 bytes).
uint64_t rar_read_vint(ByteCursor& c, uint32_t max, uint32_t* err);

// Accessors over the current header (and the main header), by version.
int rar_member_has_unicode_name(const rar_file_header_t* h, const rar_state_t* s);
int rar_member_is_comment(const rar_file_header_t* h, const rar_state_t* s);
int rar_member_is_encrypted(const rar_file_header_t* h, const rar_state_t* s);
int rar_member_is_solid(const rar_file_header_t* h, const rar_state_t* s);
int rar_archive_is_solid(const rar_state_t* s);
int rar_member_is_split(const rar_file_header_t* h, const rar_state_t* s);
uint64_t rar_member_unpacked_size(const rar_file_header_t* h, const rar_state_t* s);
uint64_t rar_member_packed_size(const rar_file_header_t* h, const rar_state_t* s);
uint32_t rar_member_crc32(const rar_file_header_t* h, const rar_state_t* s);
int rar_member_is_directory(const rar_file_header_t* h, const rar_state_t* s);
int rar_member_is_link(const rar_file_header_t* h, const rar_state_t* s);
int rar_member_is_unix_link(const rar_file_header_t* h, const rar_state_t* s);

// Names.
void rar_copy_member_name(const rar_file_header_t* h, char* dest, uint64_t capacity);
[[nodiscard]] int rar_decode_unicode_name(char* dest, uint64_t capacity, arc_name_ref_t* ref,
                                          const rar_file_header_t* h, rar_state_t* s);

// Lister and extractor of the row.
int rar_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int rar_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
// Up to n packed bytes of the current entry: the count, 0 when none are
// left, UINT32_MAX when the host delivered none.
uint32_t rar_read_packed(rar_state_t* s, uint8_t* buf, uint32_t n);
