// ZOO archives.
//
// Archive header (34 bytes at 0): 20 bytes of text, u32 tag ZOO_TAG at
// 20, u32 offset of the first directory entry at 24, u32 its complement at
// 28, major and minor version at 32 and 33.
// Directory entry (51 bytes, a chain): 0 u32 tag   4 entry type
//   5 method (ZOO_METHOD_)   6 u32 next entry (0: this is the
//   chain's end mark)   10 u32 data offset   14 u16 date   16 u16 time
//   18 u16 CRC-16 of the data   20 u32 original size   24 u32 stored size
//   28 major and 29 minor version needed   30 deleted   31 structure
//   32 u32 comment offset   36 u16 comment size   38 name (13 bytes, NUL-padded)
// Entries of type 2 carry more fields after the 51 bytes; the data offset
// skips them. Damaged chains are mended from the tags (zoo_read_dir_entry);
// a listing that had to mend one ends with ARCERR_BAD_HEADER after the
// members it found, since an entry whose tag was damaged is lost to it.
//
// The reader's files and where its checks are made:
//   zoo_format.cpp   the row (arc_format_zoo) and the listing's entry
//                    (zoo_next_entry): the chain walked with a visited set,
//                    so a link that points back ends it
//   zoo_probe.h      the detection tests: the tag, at ZOO_HEADER_TAG_AT of the
//                    archive header (zoo_entry.cpp)
//   zoo_entry.cpp    the archive header, and one directory entry a call:
//                    its tag, its data within the chain, mending from the
//                    next tag
//   zoo_extract.cpp  extraction's entry (zoo_extract): stored, LZW through
//                    codecs/zoo/ or LZH; the CRC-16 is the host's to compare
#pragma once

#include <cstdint>

#include "core/handle.h"

enum : uint32_t {
    ZOO_TAG = 0xFDC4A7DC,
    ZOO_HEADER_SIZE = 34,
    ZOO_ENTRY_SIZE = 51,
};

// An entry's method (byte 5).
enum : uint8_t {
    ZOO_METHOD_STORED = 0,
    ZOO_METHOD_LZW = 1,
    ZOO_METHOD_LZH = 2,
};

// The newest version an entry may say it needs (bytes 28 and 29): 2.1, the
// last that keeps to the layout and methods above.
inline constexpr uint8_t ZOO_NEWEST_MAJOR = 2;
inline constexpr uint8_t ZOO_NEWEST_MINOR = 1;

struct zoo_archive_header_t {
    char text[20];
    uint32_t tag;
    uint32_t first;       // offset of the first directory entry
    uint32_t complement;
    uint8_t major, minor;
};

struct zoo_dir_entry_t {
    uint64_t at;  // where the entry was read (after a tag search: where it was found)
    bool mended;  // found by a tag search, or its next offset, data offset or
                  // stored size made to fit the chain
    bool last;    // the chain's end mark (a next offset of 0): no member
    uint8_t type, method;
    uint64_t next, data;
    uint16_t date, time, crc;
    uint64_t original, stored;
    uint8_t major, minor;
    uint32_t comment_at;
    uint16_t comment_size;
    char name[13];
};

// The reader's listing state: where the next entry lies and the entries met
// so far, so that a chain that points back ends instead of going round.
struct zoo_state_t {
    uint64_t next;      // offset of the entry the next call reads
    bool mended;        // an entry so far needed mending: the chain is damaged
    uint64_t* visited;  // sorted offsets
    uint64_t count, cap;
};

// Reads the 34-byte archive header at the file's start: ARCERR_OK, or
// ARCERR_UNEXPECTED_EOF when the file is shorter.
[[nodiscard]] int zoo_read_archive_header(zoo_archive_header_t* hd, host_file_t* f, host_ctx_t* ctx);
// Reads the entry at `pos`, searching on from there when the tag is wrong,
// and mends its data offset and stored size from the chain (e->mended says
// so): ARCERR_OK (e->last for the chain's end mark); ARCERR_UNEXPECTED_EOF
// when the file ends inside the entry (or it lies past 32 bits),
// ARCERR_BAD_HEADER when no entry tag is there nor after it, ARCERR_NO_MEMORY
// when the tag search had no buffer.
[[nodiscard]] int zoo_read_dir_entry(host_file_t* f, uint64_t pos, zoo_dir_entry_t* e, host_ctx_t* ctx);
// The offset of the next entry tag at or after `pos` into *at: ARCERR_OK;
// ARCERR_BAD_HEADER when there is none, ARCERR_NO_MEMORY.
[[nodiscard]] int zoo_find_next_entry(host_file_t* f, uint64_t pos, uint64_t* at, host_ctx_t* ctx);

int zoo_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int zoo_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
// ZOO_METHOD_LZH (the -lh5- block format over an 8 KiB dictionary, ended by a
// block count of 0) of the entry's data: a module code, and in *made the
// bytes decoded. Runs to the stream's end whatever the original size says.
[[nodiscard]] int zoo_lzh_decode(arc_handle_t* h, const zoo_dir_entry_t* e, host_file_t* out, uint64_t* made);
