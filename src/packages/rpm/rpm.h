// RPM packages, presented as one member: the payload behind the main header,
// named after the source package with the payload format and compressor as
// extensions, so the host can open it in turn.
//
// Layout: a 96-byte lead; at 96 the signature header; then the main header
// (the signature header's store may be followed by padding to 8 bytes).
// A header is a 16-byte intro (8E AD E8, version 1, 4 reserved bytes, index
// count u32be, store size u32be), the index (16 bytes an entry: tag, type,
// offset into the store, count; u32be each) and the store.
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
    RPM_TYPE_STRING = 6,
};

// Reads the 16-byte header intro at pos: 0; 1 null arguments; 2 short read;
// 3 wrong magic (record untouched); 4 version other than 1 (record filled
// all the same).
int rpm_read_header(rpm_header_t* h, host_file_t* file, uint64_t pos, host_ctx_t* ctx);
// Reads the index at pos: 0, or 2 for a short read or no memory (an empty
// index included).
int rpm_read_index(rpm_header_t* h, host_file_t* file, uint64_t pos, host_ctx_t* ctx);
void rpm_free(rpm_header_t* h, host_ctx_t* ctx);
int rpm_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
