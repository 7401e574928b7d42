// ACE archives and self-extractors.
//
// Layout (little-endian). Every header: u16 CRC (low half of the CRC-32
// register), u16 size of what follows, then that many bytes.
//   Main header: u8 type ACE_HEADER_MAIN; u16 flags (ACE_MAIN_);
//     "**ACE**" (or "**SFX**"); u8 version to extract, u8 version made by,
//     u8 host, u8 volume; u32 time; 8 reserved bytes; u8 length of a text
//     and the text. Behind a program stub it lies at the overlay, or at the
//     overlay plus the u16 at byte 6 of a "!sfx!" record there.
//   File header (ACE_HEADER_FILE or ACE_HEADER_FILE64): u16 flags
//     (ACE_FILE_); packed and unpacked size (u32, or u64 with
//     ACE_FILE_64BIT); u32 time, attributes (ACE_ATTR_), CRC-32;
//     u8 compression (ACE_COMPRESSION_); u8 quality; u16 parameter (low four
//     bits: dictionary); u16 reserved; u16 name length; the name. The
//     member's data follows the header.
//   Other header types (recovery records) end the archive.
// Every header's CRC is checked: a file header that fails it is still listed
// (its member answers ARCERR_MALFORMED_HEADER after its bytes), and the
// listing then ends with ARCERR_MALFORMED_HEADER; a failing header of another
// type ends the listing there. The member CRC-32 is passed on for the host to
// compare.
//
// The reader's files and where its checks are made:
//   ace_format.cpp   the row (arc_format_ace) and the listing's entry
//                    (ace_list)
//   ace_headers.cpp  the main header's place (at the start or behind a
//                    self-extractor's program), its signature and CRC; one
//                    file header a call, each with its CRC; a member whose
//                    data runs past the file's end is listed, and the
//                    listing ends behind it with ARCERR_UNEXPECTED_EOF
//   ace_extract.cpp  extraction's entry (ace_extract): stored or through
//                    codecs/ace/, the solid run caught up without output
//   ace_probe.h/.cpp the detection tests: "**ACE**" seven bytes into the main
//                    header, the self-extractor's record; the scanner's key
#pragma once

#include <cstdint>

#include "codecs/ace/ace_decoder.h"
#include "core/handle.h"

enum : uint32_t {
    ACE_MAIN_MULTIVOLUME = 0x0800,
    ACE_FILE_DATA = 0x0001,
    ACE_FILE_64BIT = 0x0004,
    ACE_FILE_FROM_PREV = 0x1000,
    ACE_FILE_TO_NEXT = 0x2000,
    ACE_FILE_ENCRYPTED = 0x4000,
    ACE_FILE_SOLID = 0x8000,
    ACE_ATTR_DIRECTORY = 0x10,
    ACE_NAME_MAX = 320,
};

// A header's type, and a file header's compression.
enum : uint8_t {
    ACE_HEADER_MAIN = 0,
    ACE_HEADER_FILE = 1,
    ACE_HEADER_FILE64 = 3,
    ACE_COMPRESSION_STORED = 0,
    ACE_COMPRESSION_LZ77 = 1,
    ACE_COMPRESSION_BLOCKED = 2,
};

// The member's per-format value: compression type (low byte), dictionary
// parameter (next 16 bits), and this mark of a header that failed its CRC.
constexpr uint64_t ACE_MEMBER_HEADER_DAMAGED = uint64_t{1} << 24;

struct ace_main_header_t {
    uint16_t crc, size;
    uint8_t type;
    uint16_t flags;
    char signature[7];
    uint8_t version_extract, version_made, host, volume;
    uint32_t time;
    uint8_t text_len;
    char text[256];
};

struct ace_file_header_t {
    uint16_t crc, size;
    uint8_t type;
    uint16_t flags;
    uint64_t packed, unpacked;
    uint32_t time, attributes, crc32;
    uint8_t compression, quality;
    uint16_t parameter, reserved, name_len;
    char name[ACE_NAME_MAX + 1];
    uint8_t damaged;  // the stored CRC is not the header's
    uint8_t end;      // no file header here: the file ends, or a header of another type follows
};

struct ace_state_t {
    ace_main_header_t main;
    ace_decoder_t decoder;
    uint8_t solid_broken;
    uint8_t split_member;      // the member just listed lies across volumes
    uint8_t sfx;               // the archive read is an "**SFX**" one
    uint8_t data_past_end;     // the member just listed claims data beyond the file
    uint8_t headers_damaged;   // a header read so far failed its CRC
    uint32_t members;          // members listed
    uint32_t next_solid_index; // the member the solid run expects next
    uint64_t file_size;        // as told at open, when size_known
    bool size_known;
    uint64_t pos;              // where the next header is read
};

// The member's compression type and dictionary parameter, kept in its
// per-format value.
inline uint32_t ace_member_compression(const arc_member_t* m) { return static_cast<uint32_t>(m->fmt_value & 0xFF); }
inline uint32_t ace_member_parameter(const arc_member_t* m) { return static_cast<uint32_t>(m->fmt_value >> 8) & 0xFFFF; }
inline bool ace_member_header_damaged(const arc_member_t* m) { return (m->fmt_value & ACE_MEMBER_HEADER_DAMAGED) != 0; }

// Opens the archive in a file of file_size bytes (size_known false when the
// host could not tell it): reads its main header and makes the decoder. A
// module code.
[[nodiscard]] int ace_open(ace_state_t** out, host_file_t* f, uint64_t file_size, bool size_known, host_ctx_t* ctx);
void ace_close(ace_state_t* st, host_ctx_t* ctx);
// Reads the main header at st->pos (or behind a program stub there) and
// moves st->pos past it: ARCERR_OK, ARCERR_READ (a header or stub that
// cannot be read), ARCERR_BAD_FORMAT, ARCERR_NO_MEMORY.
[[nodiscard]] int ace_read_main_header(ace_state_t* st, host_file_t* f, host_ctx_t* ctx);
// Reads the file header at pos (4 + fh->size bytes): ARCERR_OK (fh->damaged
// when its CRC fails; fh->end when no further file header follows);
// ARCERR_MALFORMED_HEADER for a header of another type that fails its CRC;
// ARCERR_NO_MEMORY, and for a header the file cuts short
// ARCERR_UNEXPECTED_EOF, ARCERR_BAD_FORMAT or ARCERR_READ.
[[nodiscard]] int ace_read_file_header(ace_file_header_t* fh, host_file_t* f, uint64_t pos, host_ctx_t* ctx);
// The next member into m: ARCERR_OK with *listed set when one is listed (a
// member split across volumes too: st->split_member says so), clear at the
// archive's end; else why the listing cannot go on.
[[nodiscard]] int ace_next_entry(ace_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx, bool* listed);
// A module code.
[[nodiscard]] int ace_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
