// What the Inno Setup reader keeps between listing steps: the loader table,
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

struct inno_state_t {
    uint32_t version;
    uint8_t unicode;
    uint64_t res11_offset, res11_size;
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
};

[[nodiscard]] int inno_open(inno_state_t** out, host_file_t* f, int64_t fsize, host_ctx_t* ctx);
[[nodiscard]] int inno_next_entry(inno_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx);
int inno_close(inno_state_t* st, host_ctx_t* ctx);
// Blobs of the first header block appended as extra members: a counted list
// (or one blob where the count reads as a size), and one single blob.
[[nodiscard]] int inno_add_embedded_list(inno_block_t* b, inno_state_t* st);
[[nodiscard]] int inno_add_embedded_blob(inno_block_t* b, inno_state_t* st);
