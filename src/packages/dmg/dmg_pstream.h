// The partition stream: a pseudo file that serves the decoded bytes of one
// partition through a file-interface table shaped like the host's, so a
// reader that reads only through its host context (the HFS reader) runs on
// a partition unchanged. Behind it a cache holds one decoded chunk.
#pragma once

#include <cstdint>

#include "packages/dmg/dmg.h"

// The cache holds no chunk.
inline constexpr uint64_t DMG_NO_CHUNK = UINT64_MAX;

struct dmg_pcache_t {
    host_ctx_t* ctx;      // the image's own context: chunks are read through it
    host_file_t* file;    // the image
    uint64_t trailer_offset;
    dmg_partition_t* part;
    // In bytes within the partition: the position of the host's file
    // interface, which tell and seek hand over signed (a seek may set it
    // below 0, where reads fail).
    int64_t position;
    uint64_t cached;      // the index of the chunk held in data, or DMG_NO_CHUNK
    uint8_t* data;
    uint64_t data_size;
    int32_t last_error;   // an ARCERR_ code of the last read, 0 none
};

struct dmg_pstream_t {
    dmg_pcache_t* cache;  // what the table's operations take as their file
    host_io_t table;
};

dmg_pstream_t* dmg_pstream_create(host_ctx_t* ctx);
void dmg_pstream_free(dmg_pstream_t* s, host_ctx_t* ctx);
// Binds the stream to a partition of the image; the same partition keeps
// its position and cached chunk. 0 or ARCERR_BAD_HANDLE.
[[nodiscard]] int dmg_pstream_open(dmg_pstream_t* s, dmg_partition_t* part, uint64_t trailer_offset,
                                   host_file_t* file, host_ctx_t* ctx);
// The table's file operations, with the cache as their file. Read fills the
// whole request or nothing (got 0, the cause kept for dmg_pstream_error) and
// always answers 0; a read past the partition's end fails whole. Tell answers
// the position; seek sets it from the start (0), the position (1) or the
// partition's end (2), unchecked; another whence answers -1.
int dmg_pstream_read(host_core_t* core, uint64_t handle, host_file_t* f, void* buf, uint64_t n, uint64_t* got);
int dmg_pstream_tell(host_core_t* core, uint64_t handle, host_file_t* f, int64_t* pos);
int dmg_pstream_seek(host_core_t* core, uint64_t handle, host_file_t* f, int64_t off, int whence);
// The bound partition's size in bytes, where a seek to its end places the
// stream; -1 when that lies beyond the 63-bit range.
int64_t dmg_pstream_size(const dmg_pstream_t* s);
// A copy of ctx whose file operations are the stream's; what the host
// refuses through it (host_ctx_t::faults) the caller adds to its own.
host_ctx_t dmg_pstream_context(const dmg_pstream_t* s, const host_ctx_t* ctx);
// The cause of the last failed read (0 none).
int dmg_pstream_error(const dmg_pstream_t* s);
