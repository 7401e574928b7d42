#include "installers/inno/inno_status.h"

#include "abi.h"

int inno_map_error(int status) {
    switch (static_cast<inno_status>(status)) {
        case INNO_OK:
        case INNO_END: return ARCERR_OK;
        case INNO_NO_MEMORY: return ARCERR_NO_MEMORY;
        case INNO_MISSING: return ARCERR_BAD_HANDLE;
        case INNO_MALFORMED: return ARCERR_BAD_FORMAT;
        case INNO_READ: return ARCERR_READ;
        case INNO_WRITE: return ARCERR_WRITE;
        case INNO_METHOD: return ARCERR_UNSUPPORTED_METHOD;
        case INNO_DATA: return ARCERR_BAD_DATA;
        case INNO_HEADER_CRC: return ARCERR_HEADER_CRC;
        case INNO_FILE_CRC: return ARCERR_FILE_CRC;
        case INNO_SIZE_LIMIT: return ARCERR_SIZE_LIMIT;
        case INNO_SHORT: return ARCERR_UNEXPECTED_EOF;
        case INNO_NOT_SETUP:
        case INNO_LZMA2_DICT:
        // A release newer than the table may lay its records out anew: saying
        // so beats listing nothing as if the installer were empty.
        case INNO_TOO_NEW:
        case INNO_UNKNOWN_VERSION: return ARCERR_UNSUPPORTED_VERSION;
        case INNO_NOT_FOUND: return ARCERR_NOT_FOUND;
        case INNO_ENCRYPTED: return ARCERR_ENCRYPTED;
        case INNO_DICT_LIMIT: return ARCERR_MEMORY_LIMIT;
        case INNO_VOLUMES: return ARCERR_MULTI_VOLUME;
        case INNO_AMBIGUOUS: return ARCERR_MALFORMED_HEADER;
        case INNO_ABORTED: return ARCERR_ABORTED;
    }
    return ARCERR_BAD_DATA;  // no status of this reader: nothing answers it
}
