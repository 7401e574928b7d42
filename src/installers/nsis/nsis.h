// NSIS installers: a Windows program (the stub) followed by a data block.
//
// The data block begins with a 28-byte first header, seven u32 LE:
//   flags, 0xDEADBEEF, "Null" "soft" "Inst" (or "Null", 00 'B' 'y' ':', "Wozt"),
//   header_length, archive_length.
// Behind it (at first header + 28), either
//   solid:     one compressed stream: u32 header length, the installer header,
//              then each item as a u32 length and its bytes;
//   stored:    u32 = header_length, the installer header in clear, items;
//   otherwise: u32 length word (low 31 bits: packed size) and the compressed
//              header, then each item as a u32 length word (top bit set:
//              compressed, low 31 bits its packed size) and its bytes.
// Unless the first header's flags say NSIS_FH_NO_CRC, the last 4 bytes of the
// data block (at first header + archive_length - 4) hold the CRC-32 of the
// file from byte 512 up to them; the installer refuses to run when it does
// not match.
// The installer header holds at 20, 24, 28 the entry table's offset, its
// count and the string table's offset. Entries are seven u32 (an opcode and
// six parameters); "create directory" (11) gives the directory of the files
// after it, "File" (20) names an item and its offset behind the header.
//
// The reader's files and where its checks are made:
//   nsis_format.cpp      the row (arc_format_nsis, at its end) and the
//                        listing's entry (nsis_next_entry): the installer
//                        header read (its length within NSIS_HEADER_MAX and
//                        NSIS_PACKED_HEADER_MAX, its words within its
//                        length), the entry table walked into members (each
//                        entry within the header)
//   nsis_open.cpp        finding the first header (behind the stub, a cabinet
//                        block or inside the stub's resources), its
//                        signature, the method and solidness from the stub's
//                        code or the data; the installer's CRC-32
//                        (nsis_check_crc), compared once and told after a
//                        member's bytes
//   nsis_extract.cpp     extraction's entry (nsis_extract): the header
//                        member, stored, compressed and solid items
//   nsis_stream.cpp      the one decoding stream over the data block
//                        (codecs/nsis/ holds the decoders), its window grown
//                        only as far as the steps ask
//   nsis_strings.cpp     strings of the header: each offset held within the
//                        string table, the codes of either NSIS generation
//   nsis_probe.h         the program pass's test (nsis_open.cpp)
// Every step answers a module code (abi.h). A header too large to read is
// none: it sets header_too_large and lists nothing. A decoding stream that
// has no more bytes to give answers ARCERR_UNEXPECTED_EOF whether it reached
// its own end or was cut short; nsis_stream_done tells the two apart.
#pragma once

#include <cstdint>

#include "codecs/nsis/nsis_codec.h"
#include "core/handle.h"
#include "host/host_ctx.h"
#include "util/pe_image.h"
#include "util/strbuf.h"

// The two code sets of strings: NSIS 2's (252 to 255; U+E000 to U+E003 in
// its Unicode builds) and NSIS 3's (1 to 4 in either width).
enum : uint8_t { NSIS_CODES_2 = 0, NSIS_CODES_3 = 1 };

enum : uint32_t {
    NSIS_OP_CREATE_DIR = 11,
    NSIS_OP_FILE = 20,
    NSIS_NODE_SOLID = 2,
    NSIS_NODE_STORED = 4,
    NSIS_IN_BUF = 0x100000,  // input is read in pieces of this size
    NSIS_WINDOW = 0x600000,  // the most the window grows to
    NSIS_HEADER_MAX = 0x800000,         // larger headers list nothing
    NSIS_PACKED_HEADER_MAX = 0x30000,   // likewise for a compressed header's packed size
    NSIS_FH_NO_CRC = 4,                 // first header flag: built with the CRC check off, none stored
    NSIS_CRC_FROM = 512,                // the installer's CRC starts here
    NSIS_FIRSTHEADER_SIZE = 28,         // the first header; the data block follows it
    NSIS_ENTRY_SIZE = 28,               // an entry: u32 opcode, six u32 parameters
};

// What a search answers when it finds nothing.
inline constexpr uint64_t NSIS_NOT_FOUND = UINT64_MAX;

struct nsis_firstheader_t {
    uint32_t flags;
    uint32_t signature;
    uint32_t magic[3];
    uint32_t header_length;
    uint32_t archive_length;
};

struct nsis_state_t {
    host_file_t* file;
    host_ctx_t* ctx;
    uint64_t file_size;     // as the host told it, when size_known
    bool size_known;
    uint32_t stub_version;  // 0: no stub table matched
    nsis_firstheader_t firstheader;
    uint32_t packed_header_size;  // bytes the header takes behind its length word; 0 when solid
    // The installer header's table of blocks from byte 4 on, each a u32
    // offset into the header and a u32 count: pages, then sections (bytes 12
    // and 16), entries (20 and 24), strings (28 and 32) and more. The reader
    // checks the sections' offset and walks the entries; the section count
    // and the strings block's count word are only kept.
    uint32_t sections_offset, section_count, entries_offset, entry_count, strings_offset, strings_block_count;
    uint32_t solid;
    uint32_t method;  // NSIS_METHOD_*; 0 while undecided
    NsisStoredForm stored_form;
    pe_info_t* pe;
    uint64_t firstheader_offset;
    uint8_t* header;  // the installer header, header_length bytes
    uint32_t header_length;
    // The header's length is past NSIS_HEADER_MAX (or, compressed on its
    // own, its packed length past NSIS_PACKED_HEADER_MAX): it is not read,
    // and nothing is listed.
    uint8_t header_too_large;
    uint8_t wide;   // strings are UTF-16LE and string offsets count units
    uint8_t codes;  // NSIS_CODES_*: which values introduce the codes in strings
    // The installer's CRC, compared once at the first extraction: its answer
    // (0, or the code every member gives after its bytes) once crc_known.
    uint8_t crc_known;
    int crc_code;

    // The one decoding stream: the solid data block, or one item. Its
    // buffers are made when a stream first needs them, the window only as
    // large as the steps so far asked for: most installers (and every one
    // stored) never need the full size, and each handle makes its own.
    nsis_codec_t* codec;
    uint64_t in_file_pos;  // where the next input read starts
    uint64_t in_left;      // input bytes the stream may still read (UINT64_MAX: to the end)
    uint32_t in_pos, in_avail;
    // The solid bytes held: stream positions [win_base, win_base + win_fill)
    // at win, which is window, or LZMA's dictionary where they were decoded.
    const uint8_t* win;
    uint64_t win_base;
    uint32_t win_fill;
    uint8_t stream_ended;
    uint8_t* in_buf;   // in_room bytes, at most NSIS_IN_BUF
    uint8_t* window;   // win_room bytes, at most NSIS_WINDOW
    uint32_t in_room, win_room;
};

// Bytes in one unit of the installer's strings: 2 when they are UTF-16LE.
inline uint32_t nsis_unit_size(const nsis_state_t* st) { return st->wide ? 2 : 1; }
// The unit of `unit` bytes (one byte, or a UTF-16LE unit) at byte `at` of text.
inline uint32_t nsis_unit_at(const void* text, uint64_t at, uint32_t unit) {
    const auto* b = static_cast<const uint8_t*>(text);
    return unit == 2 ? b[at] | uint32_t{b[at + 1]} << 8 : b[at];
}

// One listed member; names are kept at their own length.
struct nsis_member_node_t {
    nsis_member_node_t* next;
    uint64_t data_offset;
    uint64_t packed_size;
    uint32_t kind;
    uint32_t flags;
    uint32_t name_len;
    char name[1];  // name_len bytes and a terminator
};

// The handle's state (h->state): the reader, its member list, the listing
// cursor and what solid extraction carries from one member to the next.
struct nsis_extract_state_t {
    host_ctx_t* ctx;
    uint32_t error;  // sticky: a solid member failed on its data or input
    nsis_state_t* nsis;
    nsis_member_node_t* head;
    nsis_member_node_t* cursor;
    uint64_t node_bytes;
};

// Detection and opening.
// ARCERR_OK with a first header of either signature, ARCERR_READ when it is
// not all there, ARCERR_UNSUPPORTED_VERSION for another signature.
[[nodiscard]] int nsis_read_firstheader(nsis_firstheader_t* out, uint64_t offset, host_file_t* f, host_ctx_t* ctx);
// Where the first header stands behind a cabinet block at offset, or
// NSIS_NOT_FOUND.
[[nodiscard]] uint64_t nsis_find_after_cab_block(host_file_t* f, uint64_t offset, host_ctx_t* ctx);
// Where the first header stands behind a ".reloc" section inside the
// ".rsrc" section of the program in the file of `size` bytes, or
// NSIS_NOT_FOUND.
[[nodiscard]] uint64_t nsis_find_header_in_pe(host_file_t* f, uint64_t size, host_ctx_t* ctx);

struct nsis_pattern_t {
    const uint8_t* bytes;
    uint32_t len;
};
// Where the table's first fragment lies in a match of all its fragments in
// order (searched backwards, one near match of a 5-byte or longer fragment
// allowed), or NSIS_NOT_FOUND.
[[nodiscard]] uint64_t nsis_find_pattern(const uint8_t* buf, uint64_t len, const nsis_pattern_t* table,
                                         uint32_t count);

// Opens the installer in f, of `size` bytes when size_known (as the frame
// told it).
[[nodiscard]] int nsis_open(nsis_state_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
void nsis_free(nsis_state_t* st, host_ctx_t* ctx);

// Strings of the installer header: the string at offset, with a variable or
// shell folder as the placeholder a member's path takes.
[[nodiscard]] int nsis_decode_string(strbuf_t* text, uint32_t offset, const nsis_state_t* st, host_ctx_t* ctx);
[[nodiscard]] int nsis_strings_are_unicode(const nsis_state_t* st, int* unicode);
// Sets wide and codes from the string table of the header just read.
void nsis_strings_decide(nsis_state_t* st);

// The decoding stream (nsis_stream.cpp).
// Starts decoding at a file position (reading LZMA properties there first);
// in_left limits the input taken from the file, out_most the bytes that
// will be asked of the stream when known (else UINT64_MAX).
[[nodiscard]] int nsis_stream_start(nsis_state_t* st, uint64_t file_pos, uint64_t in_left, uint64_t out_most);
// Solid: points *p at stream byte pos in the window with *avail bytes held
// from there, decoding forward (or from the start again when pos lies before
// the window). ARCERR_UNEXPECTED_EOF when the stream ends first.
[[nodiscard]] int nsis_solid_at(nsis_state_t* st, uint64_t pos, const uint8_t** p, uint32_t* avail);

// Non-solid: decodes the next bytes of the stream into out[0..room); the
// stream's end answers ARCERR_UNEXPECTED_EOF with nothing produced.
[[nodiscard]] int nsis_stream_read(nsis_state_t* st, uint8_t* out, uint32_t room, uint32_t* produced);
// The same into the window, up to room bytes (at most NSIS_WINDOW), or left
// where the decoder made them (LZMA's dictionary, which spares a copy; fewer
// than room where the dictionary wraps): *p points at the bytes, valid until
// the next step.
[[nodiscard]] int nsis_stream_read_at(nsis_state_t* st, uint32_t room, const uint8_t** p, uint32_t* produced);
// Whether the stream reached its own end (not cut short, not failed).
bool nsis_stream_done(const nsis_state_t* st);

// Reading the header and building the member list.
[[nodiscard]] int nsis_read_header(nsis_state_t* st);
[[nodiscard]] int nsis_build_entry_list(nsis_extract_state_t* x);
void nsis_nodes_free(nsis_extract_state_t* x);

int nsis_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
// Compares the installer's stored CRC with its bytes (once; kept in st): 0
// when they match or none is stored, ARCERR_BAD_DATA when they differ,
// ARCERR_UNEXPECTED_EOF when the file ends before the CRC, ARCERR_READ or
// ARCERR_NO_MEMORY (not kept) when the check could not be made.
[[nodiscard]] int nsis_check_crc(nsis_state_t* st);
