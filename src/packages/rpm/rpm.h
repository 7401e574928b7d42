// RPM packages, presented as one member: the payload behind the main header,
// named after the source package with the payload format and compressor as
// extensions, so the host can open it in turn.
//
// Layout: a 96-byte lead; at 96 the signature header; then the main header
// (the signature header's store may be followed by padding to 8 bytes).
// A header is a 16-byte intro (8E AD E8, version 1, 4 reserved bytes, index
// count u32be, store size u32be), the index (16 bytes an entry: tag, type,
// offset into the store, count; u32be each) and the store.
//
// The folder's files: rpm_format.cpp, the row, the lead, the headers and the
// payload member, and the detection tests (declared in rpm_probe.h);
// rpm_signature.cpp, the signature header read whole and held to the layout
// rpm requires of it; rpm_checks.cpp, the checks: each one's entry read and
// the digests verified (the main header's as the listing passes it, the
// payload's as the extraction writes it).
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "util/md5.h"

struct rpm_entry_t {
    uint32_t tag, type, offset, count;
};

struct rpm_header_t {
    uint8_t magic[3];
    uint8_t version;
    uint32_t reserved;
    uint32_t index_count;
    uint32_t data_size;
    uint32_t entries_read;  // at most 1000
    rpm_entry_t* entries;
    uint8_t* store;
};

enum : uint32_t {
    RPM_TAG_SOURCERPM = 1044,
    RPM_TAG_PAYLOADFORMAT = 1124,
    RPM_TAG_PAYLOADCOMPRESSOR = 1125,
    RPM_TAG_PAYLOADDIGEST = 5092,      // string array: the payload's digest, hex
    RPM_TAG_PAYLOADDIGESTALGO = 5093,  // int32: its algorithm
    RPM_SIGTAG_SHA1 = 269,             // string: SHA-1 of the main header, hex
    RPM_SIGTAG_LONGSIZE = 270,         // int64: main header and payload, bytes
    RPM_SIGTAG_SHA256 = 273,           // string: SHA-256 of the main header, hex
    RPM_SIGTAG_SIZE = 1000,            // int32: main header and payload, bytes
    RPM_SIGTAG_MD5 = 1004,             // 16 bytes: MD5 of the main header and payload
    RPM_TYPE_CHAR = 1,
    RPM_TYPE_INT8 = 2,
    RPM_TYPE_INT16 = 3,
    RPM_TYPE_INT32 = 4,
    RPM_TYPE_INT64 = 5,
    RPM_TYPE_STRING = 6,
    RPM_TYPE_BIN = 7,
    RPM_TYPE_STRING_ARRAY = 8,
    RPM_TYPE_I18NSTRING = 9,
    RPM_DIGEST_SHA256 = 8,             // the payload digest algorithm SHA-256
};

// The checks a package holds over what the reader hands out, where it holds
// them (a package without a tag lacks that check): the size its signature
// gives the main header and payload together; the SHA-256 and SHA-1 of the
// main header (signature tags 273 and 269); the MD5 of the main header and
// payload together (signature tag 1004); the SHA-256 of the payload as
// stored (main header tags 5092 and 5093). Each digest is verified where it
// is stored, so a package that lost one entry (a tag renamed) keeps the
// others' checks. A tag whose entry is there but cannot be read (another
// type or count, a value outside the store or not in its form) is damage,
// not an absent check.
struct rpm_checks_t {
    uint64_t signed_size;  // 0: not stored
    uint8_t has_header_sha256;
    uint8_t has_header_sha1;
    uint8_t has_md5;
    uint8_t has_payload_sha256;
    uint8_t damaged;       // a check's entry is not in its form
    uint8_t unread;        // a read of a check's entry failed: what it covers goes unchecked
    // The main header passed its digests (or has none): the MD5 state over
    // it, which the payload's bytes complete, holds for the payload.
    uint8_t md5_ready;
    uint8_t header_sha256[32];
    uint8_t header_sha1[20];
    uint8_t md5[16];
    uint8_t payload_sha256[32];
    md5_ctx_t md5_header;  // the MD5 state over the main header
};

// Kept in h->state: made by the lister when a listing starts, for the
// extraction of its member and the listing's end.
struct rpm_state_t {
    rpm_checks_t checks;
    int32_t end_status;   // the last listing step's: the headers' verdict
};

// Reads the 16-byte header intro at pos: ARCERR_OK, or ARCERR_BAD_HEADER
// when the file ends first, the magic is not there (the record is left
// untouched) or the version is not 1 (the record is filled all the same).
[[nodiscard]] int rpm_read_header(rpm_header_t* h, host_file_t* file, uint64_t pos, host_ctx_t* ctx);
// Reads the index at pos: ARCERR_OK; ARCERR_BAD_HEADER for an empty index or
// one the file ends inside; ARCERR_NO_MEMORY.
[[nodiscard]] int rpm_read_index(rpm_header_t* h, host_file_t* file, uint64_t pos, host_ctx_t* ctx);
void rpm_free(rpm_header_t* h, host_ctx_t* ctx);
// A header record whose arrays are freed when it goes out of scope.
struct RpmHeaderHold {
    rpm_header_t hd{};
    host_ctx_t* ctx;
    explicit RpmHeaderHold(host_ctx_t* c) : ctx(c) {}
    ~RpmHeaderHold() { rpm_free(&hd, ctx); }
    RpmHeaderHold(const RpmHeaderHold&) = delete;
    RpmHeaderHold& operator=(const RpmHeaderHold&) = delete;
};
int rpm_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// The signature header at the lead's end, read whole: ARCERR_OK with *end
// where its store ends (the main header follows, after padding to 8 bytes),
// *layout_sound telling whether it is laid out as rpm requires (below) and
// its checks in c; ARCERR_BAD_HEADER when its intro, index or store cannot
// be read (the file ends first, the magic or the version is not there);
// ARCERR_NO_MEMORY. The layout: the intro's reserved bytes zero; 1 to 32
// entries and a store of at most 64 MiB; a first entry of the region tag
// (62) whose trailer lies in the store and counts entries the index has, or
// none; every other entry of a tag from 100 on, a type from 1 to 9 and a
// count above 0, its value aligned to its type and inside the store (strings
// ended there), the values in the entries' order without overlapping one
// another or the trailer. rpmkeys -K refuses a signature header that breaks
// any of these.
[[nodiscard]] int rpm_read_signature(host_file_t* f, uint64_t* end, bool* layout_sound, rpm_checks_t* c,
                                     host_ctx_t* ctx);
// The checks held by the signature header, whose entries and store (whole,
// in sig->store) are read.
void rpm_signature_checks(const rpm_header_t* sig, rpm_checks_t* c);
// The payload's digest from the main header, whose store begins at store_at.
void rpm_payload_check(host_file_t* f, const rpm_header_t* main, uint64_t store_at, rpm_checks_t* c,
                       host_ctx_t* ctx);
// The main header's bytes [from, to) against the signature's digests of
// them, the MD5 state over them kept in c for the payload: ARCERR_OK (also
// when no digest is stored), ARCERR_HEADER_CRC, ARCERR_READ when they cannot
// all be read, ARCERR_NO_MEMORY.
[[nodiscard]] int rpm_check_header(host_file_t* f, uint64_t from, uint64_t to, rpm_checks_t* c, host_ctx_t* ctx);
// Copies the payload (n bytes from the file's offset at) to out, charged as a
// copied range, comparing its digests when c holds them (the payload's
// SHA-256, and the MD5 the main header began): ARCERR_OK,
// ARCERR_UNEXPECTED_EOF when the file ends first (the bytes it had are
// written), ARCERR_READ after the bytes when a read of a digest failed,
// ARCERR_FILE_CRC when a digest differs, or the output's codes.
[[nodiscard]] int rpm_copy_payload(host_file_t* out, host_file_t* f, uint64_t at, uint64_t n, const rpm_checks_t* c,
                                   host_ctx_t* ctx);
