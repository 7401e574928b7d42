// Inno Setup reader: ARCTYPE_INNO, a Windows installer whose loader carries
// the setup data and the file data.
//
// An installer is, in file order: the loader (a Windows program) with its
// offset table, the setup program, the setup data (a 64-byte version string,
// then two header blocks: the setup header and the records of kinds 1 to 8
// and 10 to 16 with the embedded blobs, then the data locations, kind 9),
// and the file data (chunks of the compressed member bytes). Which layout
// every record has is settled by the version string, through the version
// table; the layouts are given over five heads: inno_versions.h (the
// strings and the index), inno_version_table.h (one row per index: every
// per-version fact), inno_layouts.h (a record's three lengths),
// inno_records.h (the records kept) and inno_block.h (the block framing).
//
// The reader's files and where its checks are made:
//   inno_format.cpp      the row (arc_format_inno, at its end): the listing
//                        steps, extraction of each member kind, the state's
//                        close
//   inno_open.cpp        the entry of a listing or extraction (inno_open):
//                        the loader's offset table (the old one at 0x30 or
//                        resource 11111, its signature and bounds), the
//                        version string, the settling of an ambiguous one,
//                        both header blocks read whole and the extra members;
//                        inno_has_resource_table for the program passes
//   inno_versions.cpp    the version string to its index: a string the
//                        table does not know, or a newer release, is refused
//   inno_version_table.cpp  the rows (inno_version_table.h)
//   inno_layouts.cpp     a record kind's three lengths for an index
//   inno_setup_header.cpp  the setup header's counts, method and texts
//   inno_records.cpp     the records: strings past INNO_MAX_STRING are
//                        skipped, what is kept stays within INNO_MAX_KEPT;
//                        file entries and data locations are taken apart
//   inno_block.cpp       header blocks: the block header's CRC-32 and every
//                        sub-block's (ARCERR_HEADER_CRC)
//   inno_adapters.cpp    the five methods behind one interface; the LZMA
//                        properties (dictionary caps) are checked here
//   inno_chunk.cpp       the file data: a chunk's signature (an encrypted
//                        one is refused), its position, the copy out with
//                        the file's checksum
//   inno_checksum.cpp    Adler-32, CRC-32, MD5 or SHA-1 of a file's bytes
//                        (ARCERR_FILE_CRC after the bytes)
//   inno_filters.cpp     the x86 call filters undone
//   inno_probe.h/.cpp    the detection tests: the slice and setup data
//                        signatures, inno_has_resource_table, the program pass's tests
//   inno_loader_ref.h    the old loader's reference to its table at 0x30,
//                        which the program pass reads too
//
// What the reader keeps between listing steps, below: the loader table,
// the version index, the setup header, the file entries and data locations
// (extra members appended), and the open file-data chunk stream.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "host/host_ctx.h"
#include "installers/inno/inno_chunk.h"
#include "installers/inno/inno_records.h"

enum : uint32_t {
    INNO_MAX_RECORDS = 40000,  // records kept per kind; the rest are skipped
    INNO_SPARE = 42,           // slots for the extra members
};

// The farthest offset a block may start at: the host's files are read at
// offsets in its signed 64-bit range.
inline constexpr uint64_t INNO_FARTHEST_BLOCK = INT64_MAX;

struct inno_state_t {
    uint32_t version;
    uint8_t unicode;
    // The loader's resource 11: Delphi's package information, the units the
    // loader was built from (unicode_loader, inno_open.cpp).
    uint64_t package_info_offset, package_info_size;
    uint64_t program_offset, program_size, program_packed;
    uint64_t setup_offset;   // the 64-byte version string
    uint64_t data_offset;    // file data; 0: in separate volume files
    uint64_t loader_ext;     // length of the extra loader record read (120 on)
    inno_setup_header_t* header;
    inno_file_entry_t* files;
    inno_data_location_t* locations;
    uint32_t files_capacity, locations_capacity;
    uint32_t files_total, locations_total;      // as the header counts them
    uint32_t parsed_files, parsed_locations;    // kept (at most INNO_MAX_RECORDS)
    uint32_t cursor;
    inno_chunk_t* chunk;
    uint8_t broken_solid;
    uint8_t damaged;  // the fuzz build read a header block on past a failed CRC
};

// Every function of the reader answers the module's codes (abi.h).
// Parses the installer in f, of `size` bytes (size_known false: the host
// could not tell, and the file is taken to hold nothing): ARCERR_OK with the
// state in *out, or a code, with what was made in *out for inno_close.
[[nodiscard]] int inno_open(inno_state_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
// The next member into m: ARCERR_OK with *listed set, or ARCERR_OK with it
// clear after the last one; a code when the listing cannot go on
// (ARCERR_MULTI_VOLUME with a member listed: the file data lies in volume
// files).
[[nodiscard]] int inno_next_entry(inno_state_t* st, arc_member_t* m, bool* listed);
int inno_close(inno_state_t* st, host_ctx_t* ctx);
// Blobs of the first header block appended as extra members: a counted list
// (or one blob where the count reads as a size), and one single blob.
[[nodiscard]] int inno_add_embedded_list(inno_block_t* b, inno_state_t* st);
[[nodiscard]] int inno_add_embedded_blob(inno_block_t* b, inno_state_t* st);
