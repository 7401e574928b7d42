// Internal statuses of the Inno Setup reader; inno_map_error turns them into
// the module's codes. Every one is produced somewhere: the map names each,
// with no default, so a new status left unmapped is a compiler warning.
#pragma once

#include <cstdint>

enum inno_status : int {
    INNO_OK = 0,
    INNO_END = 1,            // no more file entries
    INNO_NO_MEMORY = 2,      // allocation failed, or no room for extra members
    INNO_MISSING = 3,        // missing argument
    INNO_MALFORMED = 4,      // loader or resource table; chunk signature "zlb&"
    INNO_READ = 5,           // seek or read of the container failed
    INNO_WRITE = 6,
    INNO_METHOD = 8,         // compression method above 4
    INNO_DATA = 9,           // decoder or data error; broken solid run
    INNO_SIZE_LIMIT = 10,
    INNO_SHORT = 11,         // the data ends too early
    INNO_NOT_SETUP = 12,     // no version string; no room for a blob list
    INNO_NOT_FOUND = 13,
    INNO_ENCRYPTED = 14,
    INNO_DICT_LIMIT = 15,    // dictionary above its cap
    INNO_VOLUMES = 16,       // file data in separate volume files
    INNO_LZMA2_DICT = 17,    // LZMA2 dictionary byte above 40
    INNO_TOO_NEW = 18,       // a version newer than the table
    INNO_UNKNOWN_VERSION = 19,
    INNO_HEADER_CRC = 20,    // a header block or sub-block fails its CRC-32
    INNO_FILE_CRC = 21,      // a file's bytes fail the checksum its data location keeps
    INNO_AMBIGUOUS = 100,    // no probe settled the layout
    INNO_ABORTED = 101,
};

[[nodiscard]] int inno_map_error(int status);
