// PyInstaller packages: member data, a table of contents and a cookie at
// (or up to 104 bytes before) the end of the file.
//
// Cookie (big-endian): "MEI\x0C\x0B\x0A\x0B\x0E", u32 package length (the
// package ends the file), u32 table offset and u32 table length (relative to
// the package start), u32; the 88-byte form adds the Python library's name.
// Table entry (big-endian): u32 entry length (with the name), u32 data
// offset, u32 stored length, u32 unpacked length, u8 compressed, u8 type
// code, the name padded with NULs.
// A 'z' entry may be a PYZ archive: "PYZ\0", the compiled-module magic, u32
// big-endian table offset, 4 bytes; its table is a marshalled list of
// (name, (type code, offset, stored length)) tuples.
//
// The folder's files: pyi_format.cpp, the row, the cookie's search
// (pyi_find_cookie, and pyi_detect for the program pass, in pyi_probe.h), the table and
// the members; pyi_pyz.cpp, a PYZ archive's table.
#pragma once

#include <cstdint>

#include "core/handle.h"

struct pyi_pyz_t {
    uint64_t start;       // file offset of the PYZ
    uint32_t length;
    uint8_t compressed;
    uint32_t magic;       // its bytes 4 to 7, read big-endian
    uint32_t table;       // table offset, relative to the start
    uint32_t count, read; // entries in the table, entries read
    uint64_t cursor;      // file offset of the next table entry
    // The marshal reference list: one slot per flagged object, in the order
    // they were read; integers keep their value (bit 32 marks one).
    uint64_t* refs;
    uint32_t ref_count, ref_cap;
};

struct pyi_state_t {
    host_ctx_t* ctx;
    uint64_t file_size;
    uint64_t package_start;
    uint64_t table_offset, table_end;
    uint32_t form;        // 1: 24-byte cookie, 2: 88-byte cookie
    uint64_t position;    // the next table entry
    uint8_t in_pyz;
    pyi_pyz_t pyz;
};

int pyi_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int pyi_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// PYZ table reading answers a module code: ARCERR_OK with the table opened
// or an entry read, ARCERR_BAD_FORMAT for what is not a PYZ or leaves its
// form, ARCERR_UNEXPECTED_EOF for bytes the file does not hold,
// ARCERR_NO_MEMORY.
struct pyi_pyz_entry_t {
    char name[256];
    uint32_t name_len;
    uint32_t type, offset, length;
};
[[nodiscard]] int pyi_open_pyz(pyi_pyz_t* pyz, uint64_t start, uint32_t length, uint8_t compressed, host_file_t* f,
                               host_ctx_t* ctx);
// The next entry of the table; ARCERR_OK with *end set, and nothing read,
// once the table's count of entries has been read.
[[nodiscard]] int pyi_next_pyz_entry(pyi_pyz_entry_t* e, bool* end, pyi_pyz_t* pyz, host_file_t* f, host_ctx_t* ctx);
void pyi_pyz_free(pyi_pyz_t* pyz, host_ctx_t* ctx);
// 1 when the compiled-module magic is one the reader accepts.
bool pyi_magic_accepted(uint32_t magic);
