// Compiled AutoIt and AutoHotkey scripts: an interpreter stub (a Windows
// program) with the script and the files it installs appended as a chain of
// scrambled records.
//
// AutoIt (version codes 5 and 6), from the match position M:
//   M       16 bytes (not compared)
//   M + 16  "AU3!EA05" or "AU3!EA06"
//   M + 24  16 key bytes
//   M + 40  the records, closed by an 8-byte "AU3!EA05" or "AU3!EA06"
// AutoHotkey (version code 3), from the marker position M (the u32 8 bytes
// before the file end, when the marker stands there, else the overlay):
//   M       the 16-byte script marker
//   M + 16  the version byte, 3
//   M + 17  u32 key length L (XORed); M + 21 L scrambled key bytes
//   M + 21 + L the records; the last 8 bytes of the file are not records
// A record: a 4-byte tag; the record name length and name (kept scrambled);
// the member name length and name; a block (compressed flag, packed size,
// unpacked size and, for versions 5 and 6, a checksum, 9 or 13 bytes); 16
// unread bytes; the packed bytes, scrambled. Version 6 names are UTF-16LE
// and their length fields count 16-bit units. The fixed values are in
// au3_fixed.h.
//
// The reader's files and where its checks are made:
//   au3_format.cpp   the two rows (arc_format_autoit, arc_format_autohotkey)
//   au3_list.cpp     the listing's entry (au3_next_entry): the script found
//                    and its key read (the key length within its bound), then
//                    one record a call: its tag, its name lengths within
//                    their bounds, its block within the data (a record whose
//                    fields disagree is listed with ARCERR_MALFORMED_HEADER)
//   au3_search.cpp   the script's place: the AutoIt tag behind the program,
//                    or the AutoHotkey marker through the file's last word
//   au3_rng.cpp      the two key generators and the unscrambling (a
//                    generator that cannot be seeded or cycles is refused)
//   au3_extract.cpp  extraction's entry (au3_extract): records unscrambled,
//                    compressed ones through codecs/au3/, a record that
//                    holds fewer bytes than it lists ends short
//   au3_probe.h      the detection tests: the tag at AU3_TAG_AT of a script's
//                    header, the program pass's tests (au3_search.cpp)
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "installers/autoit/au3_rng.h"
#include "util/mt19937.h"

struct pe_info_t;

struct au3_location_t {
    uint64_t match;         // M (AutoIt) or M + 16 (AutoHotkey)
    uint64_t first_record;
    uint32_t version;       // 3, 5 or 6
};

struct au3_state_t {
    host_ctx_t* ctx;
    uint64_t data_start, data_end, cursor;
    uint32_t version;
    uint32_t seed;          // the data seed of every member
    uint32_t kind;          // AU3_GEN_ROTATE or AU3_GEN_MT
    uint8_t ready;          // the listing found its script and key
    au3_rng_t rng;
    mt_ctx_t mt;
};

// Searches the file of `size` bytes for the AutoIt tag behind the image (from
// 0 without one): limit 0 searches the whole span, else about its first
// `limit` bytes. 1 when found.
[[nodiscard]] int au3_find_script(host_file_t* f, uint64_t size, const pe_info_t* pe, host_ctx_t* ctx,
                                  au3_location_t* loc, uint64_t limit);
// Finds the AutoHotkey marker and its key length in the file of `size` bytes
// behind the image. 1 when found.
[[nodiscard]] int au3_find_marker(host_file_t* f, uint64_t size, const pe_info_t* pe, host_ctx_t* ctx,
                                  au3_location_t* loc);

int au3_next_entry(arc_handle_t* h, arc_member_t* m, uint32_t variant, int first);
int au3_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
