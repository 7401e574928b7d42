// BinHex 4.0 text: a Macintosh file (name, type, creator, forks) run-length
// encoded, written in 6-bit characters between ':' marks after a line that
// begins "(This file". The data fork is the one member; its extraction
// checks the header's, the data fork's and the resource fork's CRCs.
#pragma once

#include <cstdint>

#include "codecs/binhex/hqx_decoder.h"
#include "core/format.h"
#include "core/handle.h"

// The row of ARCTYPE_BINHEX.
extern const arc_format_t arc_format_binhex;

// Kept in h->state from open to close.
struct hqx_state_t {
    int32_t error;   // the last extraction's result
};

// Decoded bytes of the text from a file offset on, read through arc_read_at
// into a buffer of the caller's.
struct hqx_reader_t {
    host_file_t* file;
    host_ctx_t* ctx;
    hqx_decoder_t dec;
    uint8_t* in;
    uint64_t cap, pos, len;
    uint64_t at;   // file offset of the next read
    uint8_t eof;
    uint16_t crc;  // over every byte read since the last restart
};

// Finds the ':' that opens the data, searching from *at: the first ':' at a
// line start after a line that begins "(This file" (any case). 1 with *at
// just past it, 0 when there is none.
[[nodiscard]] int hqx_find_start(host_file_t* f, uint64_t* at, host_ctx_t* ctx);
// Reads the header through a fresh decoder and fills the member: name, data
// fork length as size, the offset of the text that follows as data offset;
// *rsrc_len is the resource fork's length. ARCERR_OK when its CRC matches;
// ARCERR_HEADER_CRC when it does not; ARCERR_BAD_HEADER when the data ends
// inside it or its name is empty.
[[nodiscard]] int hqx_read_header(hqx_reader_t* r, arc_member_t* m, uint32_t* rsrc_len);
// Up to n decoded bytes; fewer only at the end of the data. Each passes
// through the running CRC.
[[nodiscard]] uint64_t hqx_read(hqx_reader_t* r, uint8_t* out, uint64_t n);
// The next decoded byte, or -1 at the end of the data.
[[nodiscard]] int hqx_getc(hqx_reader_t* r);
// A big-endian u16 of the decoded stream; false at the end of the data.
[[nodiscard]] bool hqx_read_u16(hqx_reader_t* r, uint16_t* v);

int hqx_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int hqx_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
