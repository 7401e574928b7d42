// ZIP reader: ZIP (type 2), ZIP self-extractors (6), browser extensions
// (CRX, 44) and, through the extractor only, JAR (22). Android packages are
// ZIP archives whose directory names both "AndroidManifest.xml" and
// "classes.dex"; for them three checks are relaxed (disk numbers, the
// encryption bit, an unknown local method with a known central one).
//
// On-disk layout (little-endian):
//
//   [prefix: a program stub, a CRX header, another archive ...]
//   local header  50 4B 03 04  version(2) flags(2) method(2) time(2) date(2)
//                 crc(4) csize(4) usize(4) name_len(2) extra_len(2) name extra
//   member data   [data descriptor 50 4B 07 08 crc(4) csize usize (4+4 or 8+8)]
//   ... more members ...
//   central entry 50 4B 01 02  made_by(2) needed(2) flags(2) method(2) time(2)
//                 date(2) crc(4) csize(4) usize(4) name_len(2) extra_len(2)
//                 comment_len(2) disk_start(2) int_attr(2) ext_attr(4)
//                 local_offset(4) name extra comment
//   ... more central entries ...
//   [Zip64 end record 50 4B 06 06 (56 bytes read), locator 50 4B 06 07 (20)]
//   end record    50 4B 05 06  disk(2) cd_disk(2) entries_disk(2) entries(2)
//                 cd_size(4) cd_offset(4) comment_len(2) comment
//
// Extra fields: id(2) size(2) data. Id 1 (Zip64) widens, in order, each of
// usize, csize, local_offset (u64) and disk_start (u32) whose narrow field is
// all ones; id 0x7075 carries a UTF-8 name (version byte 1, crc(4), name).
// CRX version 2: "Cr24" version(4)=2 key_len(4) sig_len(4) key sig, then a ZIP.
// The first part of a split archive opens with 50 4B 07 08, a spanned archive
// that fit on one disk with "PK00". The signatures are tested through the
// *_signature_at and zip_mark_at functions (zip_io.cpp) that the scanner, the
// program passes and the resource walker use too.
//
// When the directory says members start at offsets that are all off by the
// same amount (data was put in front without fixing the offsets), the reader
// finds the directory by counting central headers back from the end record
// and adds the difference (the prefix length) to every local offset.
//
// The reader's files. The container (zip_ prefix):
//   zip_format.cpp   the rows of the format table (ZIP and its
//                    self-extractors, JAR, CRX): the entry points
//   zip_list.cpp     the listing: the directory's walk, each member listed
//                    with what its extraction will answer of its headers
//                    (another disk's: 28; a local header elsewhere: 100, or
//                    none: 8; two headers that disagree: 100), the walk's end
//                    held against the end record (a walk short of its count
//                    or size lists the members behind from their local
//                    headers and ends with 8; one past them ends with 8; a
//                    record whose comment passes the file's end, with 19),
//                    the scan for local headers when there is no usable
//                    directory, the prefix member, CRX
//   zip_eocd.cpp     finding the end record and the directory, also for the
//                    detectors (zip_find_eocd, and zip_inner_start: where an
//                    archive inside a larger file begins); reading the end
//                    records
//   zip_records.cpp  central entries, local headers, extra fields, names
//                    (and their charset), the member record, and whether a
//                    member's two headers agree
//   zip_state.cpp    the state and the member record; the disk rule
//   zip_io.cpp       the signatures, shared with the scanner; signature search
//   zip_probe.h/.cpp the detection tests the scanner and the program pass
//                    run (zip_probe.h declares the signatures and searches
//                    they share with the reader)
//   zip_extract.cpp  extraction: where the data lies (a local header found
//                    elsewhere by its name, in an index of one pass), the
//                    overlap test of bombs, the method run
// The decoder frame and its methods (zip_methods.h tells how they plug in;
// the decoders themselves are under codecs/):
//   zip_method_table.cpp  the method's decoder (a table of them), and the
//                    flush after it
//   zip_frame.cpp    output through the size limit
//   zip_inflate.cpp  deflate and deflate64 through the inflater
//   zipm_pkware.cpp  shrink, reduce and implode through the PKWARE decoders
//   zipm_*.cpp       bzip2, LZMA, XZ and PPMd through other codecs, with
//                    zipm_outside.h's shared helpers
// ZIP stores no header check: the data's CRC-32 and sizes go to the host,
// which sums what is written (docs/cli.md, under extract); an XZ member's
// check is verified by its decoder.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "core/input.h"
#include "archives/zip/zip_probe.h"
#include "host/host_ctx.h"

struct inflate_t;

enum : uint32_t {
    ZIP_SIG_LOCAL = 0x04034B50,
    ZIP_SIG_CENTRAL = 0x02014B50,
    ZIP_SIG_EOCD = 0x06054B50,
    ZIP_SIG_EOCD64 = 0x06064B50,
    ZIP_SIG_LOCATOR = 0x07064B50,
    ZIP_SIG_DESCRIPTOR = 0x08074B50,  // also the first four bytes of a split archive
    ZIP_SIG_SPANNED = 0x30304B50,     // "PK00": a spanned archive that fit on one disk
    ZIP_SIG_EXTRA_DATA = 0x08064B50,  // the archive extra data record (not read)
    ZIP_SIG_SIGNATURE = 0x05054B50,   // the directory's digital signature record (not read)
};

enum : uint16_t {
    ZIP_MODE_CENTRAL = 0,     // members from the central directory
    ZIP_MODE_LOCAL_SCAN = 1,  // members from a forward scan for local headers
    ZIP_MODE_PREFIX = 2,      // the bytes in front of the archive, as one member
};

// A member's compression method; the table of zip_method_table.cpp picks
// the decoder of each.
enum : uint16_t {
    ZIP_METHOD_STORED = 0,
    ZIP_METHOD_SHRUNK = 1,
    ZIP_METHOD_REDUCED_1 = 2,  // to ZIP_METHOD_REDUCED_4 = 5: the factor
    ZIP_METHOD_REDUCED_4 = 5,
    ZIP_METHOD_IMPLODED = 6,
    ZIP_METHOD_DEFLATE = 8,
    ZIP_METHOD_DEFLATE64 = 9,
    ZIP_METHOD_BZIP2 = 12,
    ZIP_METHOD_LZMA = 14,
    ZIP_METHOD_XZ = 95,
    ZIP_METHOD_PPMD = 98,
    // A local header of a method this high or higher is taken for bytes
    // that only look like one (by the scanner and by the scan for headers).
    ZIP_METHOD_BEYOND = 100,
};

enum : uint16_t {
    ZIP_FLAG_ENCRYPTED = 1,
    ZIP_FLAG_LEVEL = 6,  // deflate: the writer's level, a hint (implode: its window and trees)
    ZIP_FLAG_DESCRIPTOR = 8,
    ZIP_FLAG_UTF8 = 0x800,
};

// The systems (version made by's high byte) whose writers keep a Unix mode
// in the high 16 bits of the external attributes (zip -y marks a symbolic
// link there: the member's bytes are its target).
enum : uint32_t {
    ZIP_HOST_UNIX = 3,
    ZIP_HOST_DARWIN = 19,
};

enum : uint32_t {
    ZIP_BUF_SIZE = 8192,           // the frame's input and output buffers
    ZIP_WORK_SIZE = 65535,         // extra fields are read into it
    ZIP_RANGE_LIMIT = 131072,      // extracted ranges kept for the overlap test
    ZIP_NAME_KEEP = 1023,          // name bytes kept; the rest is skipped
    ZIP_APK_DIR_MAX = 16u << 20,   // largest directory read for the APK test
    ZIP_DIRECTORY_PROBE_ENTRIES = 16,  // later entries tried before a first entry's missing local header
                                       // makes the directory unusable
};

struct zip_eocd_t {
    uint32_t sig;
    uint16_t disk, cd_disk, entries_disk, entries_total;
    uint32_t cd_size, cd_offset;
    uint16_t comment_len;
};

struct zip_eocd64_t {
    uint32_t sig;
    uint64_t record_size;
    uint16_t made_by, needed;
    uint32_t disk, cd_disk;
    uint64_t entries_disk, entries_total, cd_size, cd_offset;
};

struct zip_locator_t {
    uint32_t sig, disk;
    uint64_t eocd64_offset;
    uint32_t total_disks;
};

// One member's extracted range, for the overlap test.
struct zip_range_t {
    uint64_t start;       // local header (prefix added)
    uint64_t header_len;  // 30 + name + extra
    uint64_t csize;
    uint64_t index;       // the member's index in the listing
    zip_range_t* next;
};

struct zip_range_list_t {
    zip_range_t* first;
    zip_range_t* last;
    uint64_t count;
    uint64_t limit;
};

// Where each local header lies, by a hash of its name: built by one pass over
// the file the first time a member's local header is not where the directory
// says, and reused for every later such member of the listing.
struct zip_local_entry_t {
    uint64_t hash;
    uint64_t offset;
};
struct zip_local_index_t {
    zip_local_entry_t* entries;
    uint64_t count;
    uint8_t built;
    uint8_t truncated;  // more headers than ZIP_LOCAL_INDEX_MAX; the rest are not indexed
};
enum : uint64_t { ZIP_LOCAL_INDEX_MAX = 1u << 20 };

// The reader state, one per archive handle (its state slots A and B).
struct zip_state_t {
    // The decoder frame (zip_methods.h says what a method decoder may use).
    uint64_t out_count;           // output produced by the running method
    uint16_t flags, method;       // of the member being extracted
    uint64_t csize_to_read;       // compressed bytes not yet read from the file
    uint64_t usize;               // uncompressed size
    uint64_t usize_left;          // uncompressed bytes still to produce
    host_file_t* in;
    uint64_t in_at;               // file offset of the member's next unread compressed byte
    host_file_t* out;
    uint8_t* inbuf;               // ZIP_BUF_SIZE
    uint32_t in_pos, in_left;
    uint8_t* outbuf;              // ZIP_BUF_SIZE
    uint32_t out_len;             // bytes waiting in outbuf
    uint64_t flushed;
    uint8_t in_short;             // a read delivered fewer bytes than the member holds

    // The archive's layout as found.
    zip_eocd_t eocd;
    zip_eocd64_t eocd64;
    zip_locator_t locator;
    // Bytes in front of the archive proper: what the directory's offsets are
    // short of where the members lie. A displacement, so signed: offsets
    // that over-count (bytes cut from the front) make it negative.
    int64_t prefix;
    uint64_t cd_start;            // the directory start as found; 0 before it is
    uint64_t eocd_pos;
    uint64_t size;                // the file's, as the frame told it at open
    uint8_t size_known;           // false: the host could not tell it (size is 0)
    uint8_t zip64;                // a Zip64 locator was found
    uint8_t apk;
    uint8_t listing;              // a listing has started
    uint64_t list_at;             // where the listing goes on: the next central
                                  // entry, or where the local scan resumes
    uint16_t mode;
    // The walk of the directory, held against what the end record says it
    // holds: the entries listed, and where the data of the farthest member
    // whose local header was found ends. A walk that stops short lists the
    // members behind that from their local headers (the scan ends at the
    // directory then) and ends with walk_error.
    uint64_t walked;
    uint64_t recover_from;
    uint8_t scan_bounded;
    uint64_t scan_bound;
    uint16_t walk_error;
    uint8_t* work;                // ZIP_WORK_SIZE

    inflate_t* inflate;           // made for the first deflate member, kept
    uint8_t* zin;                 // deflate's input buffer, ZIP_ZIN_SIZE
    zip_range_list_t ranges;
    uint64_t range_max_index;     // highest member index in the ranges
    uint8_t range_any;
    zip_local_index_t local_index;
    host_ctx_t* ctx;
};
enum : uint32_t { ZIP_ZIN_SIZE = 65536 };

struct zip_central_t {
    uint32_t sig;
    uint16_t made_by, needed, flags, method, time, date;
    uint32_t crc;
    uint64_t csize, usize;
    uint16_t name_len, extra_len, comment_len;
    uint32_t disk_start;
    uint16_t int_attr;
    uint32_t ext_attr;
    uint64_t local_offset;
    char raw_name[ARC_NAME_MAX];  // before any conversion
    int32_t name_read;            // name bytes read; -1 when the read failed
};

struct zip_local_t {
    uint32_t sig;
    uint16_t version, flags, method, time, date;
    uint32_t crc;
    uint64_t csize, usize;
    uint16_t name_len, extra_len;
    uint32_t zip64_seen;
};

// The per-member record hung on the member record; cleared for every member.
struct zip_member_rec_t {
    zip_central_t central;
    zip_local_t local;
    char local_name[ARC_NAME_MAX];
    int32_t local_name_read;
    // The UTF-8 names of the two headers' Unicode path fields; length -1 when
    // a header carries none (0 in a cleared record: a field's name is never
    // empty when it is compared).
    char central_unicode[ARC_NAME_MAX];
    int32_t central_unicode_len;
    char local_unicode[ARC_NAME_MAX];
    int32_t local_unicode_len;
    uint64_t listed_usize, listed_csize;
    // The data descriptor behind a member whose local header defers its
    // CRC-32 and sizes to it names others than the directory (or is not
    // where the directory's compressed size puts it).
    uint8_t descriptor_disagrees;
};

// State and records.
zip_state_t* zip_create(host_ctx_t* ctx, int* err);
void zip_free(zip_state_t* st, host_ctx_t* ctx);
zip_member_rec_t* zip_member_rec_create(host_ctx_t* ctx);
void zip_member_rec_free(zip_member_rec_t* rec, host_ctx_t* ctx);
void zip_member_rec_clear(zip_member_rec_t* rec);
[[nodiscard]] bool zip_disk_matches(const zip_state_t* st, const zip_central_t* c);
void zip_set_layout(zip_state_t* st, int64_t prefix, uint64_t cd_start, uint64_t eocd_pos);
void zip_apply_descriptor_sizes(const zip_central_t* c, zip_local_t* l);
// Where the central entry's local header lies (its offset plus the prefix);
// false when that is no offset in a file.
[[nodiscard]] bool zip_local_header_pos(const zip_state_t* st, const zip_central_t* c, uint64_t* pos);
// The first local header (in file order) whose name is the central entry's
// raw name, read into the record, and its offset in *at; false when there is
// none. The first call of a listing indexes every local header of the file
// in one pass (st->local_index); later calls look the name up there.
[[nodiscard]] bool zip_find_local_by_name(zip_state_t* st, zip_member_rec_t* rec, host_file_t* f, host_ctx_t* ctx,
                                          uint64_t* at);
// The member's local header and central entry, both read into the record,
// store another name, method, CRC-32 or size (where the local header holds
// them); a directory and a local header that defers its values to a data
// descriptor agree in what they hold.
bool zip_headers_disagree(const zip_state_t* st, const zip_member_rec_t* rec);

// Frees the ranges a list holds (the state holds its list by value).
void zip_range_list_clear(zip_range_list_t* list, host_ctx_t* ctx);
void zip_local_index_clear(zip_local_index_t* idx, host_ctx_t* ctx);

// The end-record search is zip_find_eocd (zip_probe.h): the listing calls it
// with single_window 0 and the file's size, the detectors with 1.

// Record readers: true when the record was read (and is one).
[[nodiscard]] bool zip_read_eocd(uint64_t pos, zip_state_t* st, host_file_t* f, host_ctx_t* ctx);
// The Zip64 locator at locator_pos and the end record it names; true at once
// for a locator_pos of 0 (none was found).
[[nodiscard]] bool zip_read_zip64_eocd(zip_state_t* st, uint64_t locator_pos, host_file_t* f, host_ctx_t* ctx);
[[nodiscard]] bool zip_read_central_entry(zip_central_t* c, uint64_t pos, host_file_t* f, zip_state_t* st,
                                          host_ctx_t* ctx);
[[nodiscard]] bool zip_read_local_header(zip_local_t* l, uint64_t pos, host_file_t* f, zip_state_t* st,
                                         host_ctx_t* ctx);
[[nodiscard]] bool zip_read_extra_fields(uint64_t pos, zip_central_t* c, zip_local_t* l, zip_state_t* st,
                                         host_file_t* f, host_ctx_t* ctx);
// Reads the local name at pos (1023 bytes kept) into the record, and the
// name of the local Unicode path field behind it; false when the name cannot
// be read.
[[nodiscard]] bool zip_read_local_name(zip_member_rec_t* rec, uint64_t pos, host_file_t* f, host_ctx_t* ctx);
// ARCERR_OK or ARCERR_BAD_HEADER (the name cannot be read).
[[nodiscard]] int zip_fill_member(arc_member_t* m, zip_central_t* c, uint64_t cpos, zip_local_t* l, uint64_t lpos,
                                  zip_state_t* st, host_file_t* f, host_ctx_t* ctx);
// The name of the Unicode path field replaces the member's; answers its
// length, -1 when there is none.
int32_t zip_read_unicode_path(arc_member_t* m, uint64_t pos, uint32_t extra_len, zip_state_t* st, host_file_t* f,
                               host_ctx_t* ctx);
[[nodiscard]] bool zip_read_data_descriptor(zip_local_t* out, int is64, uint64_t pos, host_file_t* f,
                                            host_ctx_t* ctx);
// Whether the data descriptor that ends the data at pos (with or without its
// signature, with sizes of 4 or 8 bytes) holds the central entry's CRC-32 and
// sizes.
[[nodiscard]] bool zip_descriptor_agrees(const zip_central_t* c, uint64_t pos, host_file_t* f, host_ctx_t* ctx);
// Lists the next member the forward scan for local headers finds from
// st->list_at: false when there is none.
[[nodiscard]] bool zip_scan_local_headers(zip_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx);

// Listing: 1 member / 0 none; *status receives the code for the host.
int zip_next_entry(host_file_t* f, arc_member_t* m, int first, int scan_allowed, int prefix_allowed,
                   host_ctx_t* ctx, int* status);
int crx_next_entry(host_file_t* f, arc_member_t* m, int first, host_ctx_t* ctx, int* status);

// Extraction of the member just listed: an ARCERR_ code.
int zip_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// Small I/O helpers of the reader.
// The offset of the first 4-byte signature at or after `from`, in *at; false
// when there is none.
[[nodiscard]] bool zip_find_sig(host_file_t* f, uint64_t from, uint32_t sig, host_ctx_t* ctx, uint64_t* at);
