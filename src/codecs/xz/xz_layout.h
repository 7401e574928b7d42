// The fixed structures that frame an XZ stream, read from memory: the stream
// header and footer, and the multibyte integers of block headers and the
// index. The stream decoder (xz_stream.cpp) reads a stream forwards through
// them; the XZ file's listing (archives/xz) walks a file's streams backwards
// from their footers, as xz -l does.
//
//   header := FD 37 7A 58 5A 00, flags 00 cc (cc = check type), CRC-32 of the flags
//   footer := CRC-32 of the next six bytes, backward size ((index size / 4) - 1),
//             flags 00 cc, "YZ"
//   index  := 00, record count, (unpadded size, uncompressed size) per block,
//             zero padding to 4, CRC-32
#pragma once

#include <cstdint>

enum : uint32_t {
    XZ_STREAM_HEADER_SIZE = 12,
    XZ_STREAM_FOOTER_SIZE = 12,
    XZ_INDEX_INDICATOR = 0x00,  // the byte that opens an index (a block header's size byte is never 0)
    XZ_VARINT_MAX = 9,          // bytes of a multibyte integer at most
    // The smallest unpadded size an index record may give a block: its
    // header, data and check field, padding left out.
    XZ_MIN_UNPADDED = 5,
};

// What a stream header or footer holds.
struct xz_stream_flags_t {
    uint32_t check;       // the check type of every block of the stream
    uint64_t index_size;  // footer only: the index's size in bytes
    bool crc_ok;          // the structure's CRC-32 matches
};

// The 12 bytes of a stream header: false when they are none (no magic, a
// reserved flag bit set, a check type above XZ_CHECK_MAX_TYPE). A CRC-32 that
// differs is only reported in crc_ok.
[[nodiscard]] bool xz_stream_header_read(const uint8_t* p, xz_stream_flags_t* out);
// The 12 bytes of a stream footer, the same way (no "YZ": none).
[[nodiscard]] bool xz_stream_footer_read(const uint8_t* p, xz_stream_flags_t* out);

// Adds one byte to a multibyte integer (7 bits a byte, low first, top bit
// set to continue): 1 complete, 0 more bytes follow, -1 malformed (longer
// than XZ_VARINT_MAX bytes, or a needless zero byte at its end). *v and *n
// start at 0.
int xz_varint_push(uint64_t* v, uint32_t* n, uint8_t b);
