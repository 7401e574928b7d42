// The file-data chunk stream of an Inno Setup installer.
//
// At file-data offset + chunk offset stand the chunk's 4 signature bytes,
// then its compressed bytes. Members of a solid chunk follow each other in
// its decompressed data; the stream stays on a chunk between members read in
// increasing order and restarts it otherwise, or after a failure.
#pragma once

#include <cstdint>

#include "core/progress.h"
#include "host/host_ctx.h"
#include "installers/inno/inno_adapters.h"

struct inno_data_location_t;

// The signature every chunk opens with, whatever its method ("zlb" and 0x1A):
// Setup and innoextract refuse a chunk without it, and so does the reader.
inline constexpr uint8_t INNO_CHUNK_MAGIC[4] = {'z', 'l', 'b', 0x1A};

struct inno_chunk_t {
    uint32_t version;
    uint32_t method;
    inno_adapter_t* adapter;
    inno_adapter_t* stored;  // reads a chunk whose data is not compressed
    host_file_t* file;
    host_ctx_t* ctx;
    uint64_t data_offset;
    uint64_t at;             // file offset of the chunk's next compressed byte
    uint64_t chunk_offset;   // of the current chunk, from data_offset
    uint64_t left;           // compressed bytes of the chunk not yet read
    uint64_t position;       // in the chunk's decompressed data
    uint8_t broken;          // must be repositioned before use
    uint8_t stored_path;
};

[[nodiscard]] int inno_chunk_open(inno_chunk_t** out, uint32_t version, uint64_t data_offset, host_file_t* f,
                                  uint32_t method, host_ctx_t* ctx);
// Places the stream at the location: ARCERR_OK, ARCERR_BAD_FORMAT for a
// chunk whose signature is not the chunk's (nothing is decoded from it),
// ARCERR_READ when the signature cannot be read, or the decoder's codes.
[[nodiscard]] int inno_chunk_seek(inno_chunk_t* c, const inno_data_location_t* loc);
[[nodiscard]] int inno_chunk_read(inno_chunk_t* c, uint8_t* buf, uint64_t n);
// Decompresses the location's unpacked size to out, through the call filter
// when the location asks for it, then checks the bytes against the
// location's checksum (ARCERR_FILE_CRC when they differ; they are written all
// the same).
[[nodiscard]] int inno_chunk_copy(inno_chunk_t* c, const inno_data_location_t* loc, host_file_t* out,
                                  progress_t* progress);
void inno_chunk_close(inno_chunk_t* c, host_ctx_t* ctx);
