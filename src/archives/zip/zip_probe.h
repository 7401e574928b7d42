// ZIP's detection tests: its signatures, the end-record search, where an
// archive inside a larger file begins, and the self-extractor tests. The
// scanner, the program pass, the resource walker and the reader all read
// them here. The signatures and the searches are defined beside the reader
// (zip_io.cpp, zip_eocd.cpp, zip_list.cpp); the tests the core's tables run
// in zip_probe.cpp.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"
#include "host/host_ctx.h"

struct pe_info_t;

// The smallest file the scanner takes for a ZIP archive: a local header (30
// bytes) and a byte.
inline constexpr uint64_t ZIP_MIN_FILE = 31;

// The three marks ZIP's zip_start_at takes (as u32le values).
extern const uint32_t zip_start_marks[3];
// ZIP's local header ("PK\3\4"), central entry ("PK\1\2") and end record
// ("PK\5\6") signatures: 1 or 0. zip_mark_at: 1 for a local header or the
// mark a split ("PK\7\8") or spanned ("PK00") archive opens with, 2 for the
// archive extra data record ("PK\6\8"), else 0. zip_start_at: what the
// scanner takes as an archive's start, a mark of 1 whose method field (at 8)
// is below 100.
int zip_local_signature_at(const uint8_t* p, uint64_t rem);
int zip_central_signature_at(const uint8_t* p, uint64_t rem);
int zip_end_signature_at(const uint8_t* p, uint64_t rem);
int zip_mark_at(const uint8_t* p, uint64_t rem);
int zip_start_at(const uint8_t* p, uint64_t rem);

// A Chrome extension: "Cr24", its version (u32le, CRX_VERSION the one read),
// the lengths of its key and signature, then a ZIP archive.
inline constexpr uint32_t CRX_MAGIC_LEN = 4;
inline constexpr uint32_t CRX_VERSION = 2;
extern const uint8_t crx_magic[CRX_MAGIC_LEN];
// The scanner's test: a CRX header of that version at p.
ProbeAnswer crx_probe_at(const uint8_t* p, uint64_t rem);

// The scanner's test: an archive's start at p in a file of file_size bytes
// (when size_known: the host told it) of at least ZIP_MIN_FILE bytes.
ProbeAnswer zip_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
// The program pass's test of a program it could not parse: a local header's
// mark, or the mark a split or spanned archive opens with, at p.
ProbeAnswer zip_mark_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the first two bytes of one of the start marks.
ProbeKey zip_probe_key();

// ZIP end-of-central-directory search in the first `size` bytes of the file
// (its size, as the frame told it, or less; when size_known is false the
// host could not tell it, and nothing is found). The detectors use the
// single-window form: one read of the file's end, as far back as an end
// record with the longest comment (65,535 bytes) can start and 8 KiB more of
// the directory below it; a signature whose record does not hold counts
// there only in the last 8 KiB. lowest is the lowest
// offset the record may start at; every output (end-record position,
// central-directory position, prefix length, Zip64 locator position) may be
// null. The prefix length is the directory's real position less the one it
// records, which may be negative. Answers 1 when found, 0 for none, -1 when
// the search could not tell: its buffer could not be had, or a read the host
// failed may have hidden the record.
int zip_find_eocd(host_file_t* f, int single_window, uint64_t* eocd_pos, uint64_t* cd_offset, int64_t* prefix_len,
                  uint64_t* zip64_locator, uint64_t size, bool size_known, uint64_t lowest, host_ctx_t* ctx);
// Where a ZIP archive whose end record stands at eocd_pos begins inside the
// file of `size` bytes: the directory's real position (the end record less
// the directory size) less the directory offset the archive records. 1 with
// it in *start when that start lies strictly inside the file and holds a
// local header, and the directory position holds a central header; else 0.
int zip_inner_start(host_file_t* f, uint64_t eocd_pos, uint64_t size, uint64_t* start, host_ctx_t* ctx);
// A ZIP archive that ends the file of `size` bytes behind other data (a
// document, any format whose reader leaves the file's end to others): the
// single-window search finds its end record, whose comment reaches exactly
// the file's end, and a directory of entries whose first local header lies
// past the file's first byte. 1 with that header's position in *start, 0
// for none, -1 when the search could not tell. (A first entry whose offset
// only a Zip64 field records is not followed.)
int zip_trailing_start(host_file_t* f, uint64_t size, uint64_t* start, host_ctx_t* ctx);
// The frame's test of the same, after a listing: Yes with *at.
FileProbeAnswer zip_trailing_detect(host_file_t* f, uint64_t size, bool size_known, uint64_t* at, host_ctx_t* ctx);

// The scanner's whole-file test: a directory whose end record the
// single-window search finds in the file of `size` bytes. Yes with where the archive starts
// in *at (the file's size when it is the file itself).
FileProbeAnswer zip_directory_detect(host_file_t* f, uint64_t size, uint64_t* at, host_ctx_t* ctx);

// The program pass's tests of a self-extractor whose image (pe) has its
// overlay at `overlay`, in a file of `size` bytes (when size_known: the host
// told it; else no end record is looked for). zip_sfx_overlay_detect: a start
// mark four bytes into the overlay. zip_sfx_directory_detect: an end record
// behind the image and its resources, or the stubs of known builds.
// zip_sfx_unparsed_detect: for a program whose image could not be parsed, an
// end record the single-window search finds anywhere in the file.
FileProbeAnswer zip_sfx_overlay_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx);
FileProbeAnswer zip_sfx_directory_detect(host_file_t* f, const pe_info_t* pe, uint64_t overlay, uint64_t size,
                                         bool size_known, host_ctx_t* ctx);
FileProbeAnswer zip_sfx_unparsed_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
