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
// rpm_checks.cpp, the digests.
#pragma once

#include <cstdint>

#include "core/handle.h"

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
    RPM_SIGTAG_LONGSIZE = 270,         // int64: main header and payload, bytes
    RPM_SIGTAG_SHA256 = 273,           // string: SHA-256 of the main header, hex
    RPM_SIGTAG_SIZE = 1000,            // int32: main header and payload, bytes
    RPM_TYPE_INT32 = 4,
    RPM_TYPE_INT64 = 5,
    RPM_TYPE_STRING = 6,
    RPM_TYPE_STRING_ARRAY = 8,
    RPM_DIGEST_SHA256 = 8,             // the payload digest algorithm SHA-256
};

// The checks a package holds over what the reader hands out, where it holds
// them (a package without a tag lacks that check): the size its signature
// gives the main header and payload together, the SHA-256 of the main header
// (signature tag 273) and of the payload as stored (main header tags 5092
// and 5093). A tag whose entry is there but cannot be read (another type or
// count, a value outside the store or not in its form) is damage, not an
// absent check.
struct rpm_checks_t {
    uint64_t signed_size;  // 0: not stored
    uint8_t has_header_sha256;
    uint8_t has_payload_sha256;
    uint8_t damaged;       // a check's entry is not in its form
    uint8_t unread;        // a read of a check's entry failed: what it covers goes unchecked
    uint8_t header_sha256[32];
    uint8_t payload_sha256[32];
};

// Kept in h->state: made by the lister when a listing starts, for the
// extraction of its member and the listing's end.
struct rpm_state_t {
    rpm_checks_t checks;
    int32_t end_status;   // the last listing step's: the main header's check
};

// Reads the 16-byte header intro at pos: ARCERR_OK, or ARCERR_BAD_HEADER
// when the file ends first, the magic is not there (the record is left
// untouched) or the version is not 1 (the record is filled all the same).
[[nodiscard]] int rpm_read_header(rpm_header_t* h, host_file_t* file, uint64_t pos, host_ctx_t* ctx);
// Reads the index at pos: ARCERR_OK; ARCERR_BAD_HEADER for an empty index or
// one the file ends inside; ARCERR_NO_MEMORY.
[[nodiscard]] int rpm_read_index(rpm_header_t* h, host_file_t* file, uint64_t pos, host_ctx_t* ctx);
void rpm_free(rpm_header_t* h, host_ctx_t* ctx);
int rpm_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// The checks of the signature header, whose index is read and whose store
// begins at store_at.
void rpm_signature_checks(host_file_t* f, const rpm_header_t* sig, uint64_t store_at, rpm_checks_t* c,
                          host_ctx_t* ctx);
// The payload's digest from the main header, whose store begins at store_at.
void rpm_payload_check(host_file_t* f, const rpm_header_t* main, uint64_t store_at, rpm_checks_t* c,
                       host_ctx_t* ctx);
// The main header's bytes [from, to) against the signature's digest of them:
// ARCERR_OK (also when no digest is stored), ARCERR_HEADER_CRC, ARCERR_READ
// when they cannot all be read, ARCERR_NO_MEMORY.
[[nodiscard]] int rpm_check_header(host_file_t* f, uint64_t from, uint64_t to, const rpm_checks_t* c,
                                   host_ctx_t* ctx);
// Copies the payload (n bytes from the file's offset at) to out, charged as a
// copied range, comparing its digest when c holds one: ARCERR_OK,
// ARCERR_UNEXPECTED_EOF when the file ends first (the bytes it had are
// written), ARCERR_READ after the bytes when a read of a digest failed,
// ARCERR_FILE_CRC when the digest differs, or the output's codes.
[[nodiscard]] int rpm_copy_payload(host_file_t* out, host_file_t* f, uint64_t at, uint64_t n, const rpm_checks_t* c,
                                   host_ctx_t* ctx);
