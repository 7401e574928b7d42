// Records of the Inno Setup setup data: the strings every record starts with,
// the file entries (kind 8), which name the members, and the data locations
// (kind 9), which say where a member's bytes lie. Kinds 1 to 7 and 10 to 16
// are read whole and nothing of them is kept: no part of the reader uses them.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "installers/inno/inno_block.h"
#include "installers/inno/inno_checksum.h"

// The record kinds: the setup header, then its lists in the order the first
// header block holds them (the list 6.5 and later write before the files,
// INNO_KIND_SKIPPED, is read and dropped; the data locations fill the second
// block).
enum : uint32_t {
    INNO_KIND_SETUP_HEADER = 0,
    INNO_KIND_LANGUAGE = 1,
    INNO_KIND_CUSTOM_MESSAGE = 2,
    INNO_KIND_PERMISSION = 3,
    INNO_KIND_TYPE = 4,
    INNO_KIND_COMPONENT = 5,
    INNO_KIND_TASK = 6,
    INNO_KIND_DIRECTORY = 7,
    INNO_KIND_FILE = 8,
    INNO_KIND_LOCATION = 9,
    INNO_KIND_ICON = 10,
    INNO_KIND_INI = 11,
    INNO_KIND_REGISTRY = 12,
    INNO_KIND_INSTALL_DELETE = 13,
    INNO_KIND_UNINSTALL_DELETE = 14,
    INNO_KIND_RUN = 15,
    INNO_KIND_UNINSTALL_RUN = 16,
    INNO_KIND_LAST = INNO_KIND_UNINSTALL_RUN,
    INNO_KIND_SKIPPED = 17,
};

// The setup header counts the records of each list: kinds 1..7, then the
// skipped list, then kinds 8..16 (inno_count_slot).
enum : uint32_t { INNO_COUNT_SKIPPED = 7, INNO_COUNT_SLOTS = 17 };

// The type of a file entry: the three setup stores, then those the reader
// gives the members it adds behind them (the setup program, the embedded
// blobs, the header texts and the compiled code).
enum : uint32_t {
    INNO_TYPE_FILE = 0,
    INNO_TYPE_UNINSTALLER = 1,  // with no data location: the setup program itself
    INNO_TYPE_REGSVR = 2,
    INNO_TYPE_SETUP_PROGRAM = 3,
    INNO_TYPE_BLOB = 4,
    INNO_TYPE_SCRIPT = 5,       // listed as a script; it extracts no bytes
    INNO_TYPE_TEXT = 6,
    INNO_TYPE_CODE = 7,
    INNO_TYPE_LAST = INNO_TYPE_CODE,
};

enum : uint32_t {
    INNO_MAX_STRING = 1u << 20,          // longer strings are skipped, their slot left empty
    INNO_MAX_KEPT = 256u << 20,          // all strings one installer keeps
    INNO_NO_LOCATION = 0xFFFFFFFFu,
};

struct inno_string_t {
    uint32_t length;
    uint8_t* data;
};

struct inno_file_entry_t {
    inno_string_t source;
    inno_string_t destination;
    uint32_t location;    // index into the data locations, or INNO_NO_LOCATION
    uint32_t type;        // INNO_TYPE_
    uint8_t duplicate;
};

struct inno_data_location_t {
    uint64_t chunk_offset;     // from the file-data offset
    uint64_t offset_in_chunk;  // in the chunk's decompressed bytes
    uint64_t unpacked_size;
    uint64_t chunk_size;       // compressed size of the chunk
    uint8_t call_filter;
    uint8_t encrypted;
    uint8_t compressed;
    uint8_t solid_break;       // starts a new solid run
    uint8_t checksum_kind;     // INNO_SUM_ of the file's bytes
    uint8_t checksum[INNO_SUM_MAX];  // as the location stores it
    uint32_t memory_length;    // in-memory members (header texts)
    const uint8_t* memory;     // borrowed from the setup header
    uint8_t referenced;
    uint8_t extracted;
};

struct inno_setup_header_t {
    inno_string_t texts[3];       // first, second and third header text
    inno_string_t compiled_code;
    // Kinds 1..7, the skipped list, kinds 8..16: slot inno_count_slot(kind).
    uint32_t counts[INNO_COUNT_SLOTS];
    uint32_t method;
    uint8_t extra_blob;
    uint8_t solid;
};

// Index of a kind's count in inno_setup_header_t::counts.
[[nodiscard]] constexpr uint32_t inno_count_slot(uint32_t kind) {
    return kind <= INNO_KIND_DIRECTORY ? kind - 1 : kind;
}

// Reads strings + ansi strings into a fresh array (stored through out before
// anything is read, so the caller frees it after a failure too).
[[nodiscard]] int inno_read_strings(inno_string_t** out, uint32_t strings, uint32_t ansi, inno_block_t* b);
void inno_free_strings(inno_string_t* array, uint32_t n, host_ctx_t* ctx);

// One record of kind 0..16 with the given layout. The setup header fills an
// inno_setup_header_t, a file entry an inno_file_entry_t, a data location an
// inno_data_location_t; the others keep nothing (record may be null for them).
[[nodiscard]] int inno_parse_record(inno_block_t* b, uint32_t version, uint32_t kind, void* record, uint32_t strings,
                                    uint32_t ansi, uint64_t fixed);
[[nodiscard]] int inno_parse_setup_header(inno_block_t* b, uint32_t version, inno_setup_header_t* h, uint32_t strings,
                                          uint32_t ansi, uint64_t fixed);
[[nodiscard]] int inno_skip_record(inno_block_t* b, uint32_t strings, uint32_t ansi, uint64_t fixed);
void inno_free_record(uint32_t kind, void* record, host_ctx_t* ctx);
