// The type bits of a Unix file mode (st_mode), as the archivers that carry
// one keep it: ZIP's and 7-Zip's attributes, LZH's extended header, RAR's
// attributes of a file made on Unix. A symbolic link's bytes are its target.
#pragma once

#include <cstdint>

enum : uint32_t {
    UNIX_MODE_TYPE = 0xF000,
    UNIX_MODE_FIFO = 0x1000,
    UNIX_MODE_CHAR_DEVICE = 0x2000,
    UNIX_MODE_DIRECTORY = 0x4000,
    UNIX_MODE_BLOCK_DEVICE = 0x6000,
    UNIX_MODE_REGULAR = 0x8000,
    UNIX_MODE_LINK = 0xA000,
    UNIX_MODE_SOCKET = 0xC000,
};

inline bool unix_mode_is_link(uint32_t mode) { return (mode & UNIX_MODE_TYPE) == UNIX_MODE_LINK; }
