// OpenPGP messages: ARCTYPE_PGP (28), a clear-signed text, an ASCII-armoured
// message or a binary packet stream. Each yields one member: the signed text,
// the armour's decoded bytes, or the data of the literal packet (inside a
// compressed packet where there is one); a file of several clear-signed
// messages one after another yields each text, up to its own signature. Nothing is decrypted and no
// signature is checked; a message encrypted to a key or a passphrase is
// listed as one encrypted member.
//
// Layout of the binary form (RFC 4880), packet after packet:
//
//   tag      u8: bit 7 set; bit 6 the new format (type = tag & 63, then a
//            new-format length: 1, 2 or 5 octets, or a partial length with
//            more of the body and a new length behind it); else the old
//            format (type = (tag >> 2) & 15, length in 1, 2 or 4 octets by
//            tag & 3, or 3: running to the end of the stream)
//   type 8   compressed data: u8 algorithm (PGP_STORED .. PGP_BZIP2), then
//            the compressed packets, to the body's end
//   type 11  literal data: u8 format, u8 name length, name, u32 date, data
//   1, 3, 9, 18, 20   session keys and encrypted data: the member is
//            encrypted
//
// The folder's files: pgp_detect.cpp, the scanner's test of the first bytes
// and its check (pgp_probe_at and pgp_detect, in pgp_probe.h), and its last
// test, armour after lines of any bytes (pgp_armour_detect);
// pgp_format.cpp, the listing (pgp_list,
// the row's next_entry; arc_format_pgp is the row) and the packet walk
// shared with extraction; pgp_stream.cpp, the byte layers under the walk
// (the file through arc_read_at, the compressed packet's body, the
// decompressor, one packet's body); pgp_extract.cpp, extraction
// (pgp_extract), which walks to the literal afresh.
//
// Checks, and where they are made: zlib's Adler-32 and bzip2's block and
// stream CRCs by the decompressor, the stream decoded to its end behind the
// literal (pgp_finish_stream, pgp_format.cpp: 11); inside a compressed
// packet, whole packets behind the literal and no second literal packet
// (pgp_finish_stream: 11); a body that fails to decode within 1 MiB ahead
// of the literal fails the listing (check_ahead, pgp_format.cpp); the
// armour's CRC-24 line (pgp_extract.cpp: 11); armour whose bytes start no
// packet holds no OpenPGP data (pgp_extract.cpp: 11); an armour or a signed
// text without its END or signature line was cut (pgp_extract.cpp: 19).
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"

// The row of ARCTYPE_PGP.
extern const arc_format_t arc_format_pgp;

enum : uint32_t {
    PGP_CLEARSIGNED = 1,
    PGP_ARMOURED = 2,
    PGP_BINARY = 3,
};

// Compression algorithm of a compressed-data packet; 4 and above are read
// as stored.
enum : uint32_t {
    PGP_STORED = 0,
    PGP_DEFLATE = 1,
    PGP_ZLIB = 2,
    PGP_BZIP2 = 3,
};

// Packet types.
enum : uint32_t {
    PGP_PKT_PUBKEY_SESSION_KEY = 1,
    PGP_PKT_SIGNATURE = 2,
    PGP_PKT_SYMKEY_SESSION_KEY = 3,
    PGP_PKT_ONE_PASS_SIGNATURE = 4,
    PGP_PKT_COMPRESSED = 8,
    PGP_PKT_SYM_ENCRYPTED = 9,
    PGP_PKT_MARKER = 10,
    PGP_PKT_LITERAL = 11,
    PGP_PKT_SYM_ENCRYPTED_INTEGRITY = 18,
    PGP_PKT_AEAD_ENCRYPTED = 20,
};

// The tag byte: always bit 7; bit 6 marks the new format, whose type is the
// low six bits; the old format's type is bits 2 to 5 and its length kind the
// low two.
enum : uint8_t { PGP_TAG_PACKET = 0x80, PGP_TAG_NEW_FORMAT = 0x40 };
enum : uint32_t { PGP_OLD_LENGTH_TO_END = 3 };
inline uint32_t pgp_tag_type(uint8_t tag) { return (tag & PGP_TAG_NEW_FORMAT) ? tag & 63u : (tag >> 2) & 15u; }

// A new-format length: the octets it takes by its first octet (1, 2 or 5),
// and its value from those octets, with its kind: 0 one octet, 1 two, 2
// five, 3 a partial length (more of the body and a new length follow).
uint32_t pgp_new_length_octets(uint8_t first);
void pgp_new_length_value(const uint8_t* octets, uint64_t* length, uint32_t* kind);

// How a packet body is delimited.
enum : uint8_t {
    PGP_BODY_DEFINITE = 0,  // `left` bytes, then the body ends
    PGP_BODY_PARTIAL = 1,   // `left` bytes, then a new length follows
    PGP_BODY_TO_END = 2,    // runs to the end of its stream
};

struct pgp_body_t {
    uint8_t mode;
    uint64_t left;
};

// Member flag 4 of the text forms: the member is the message text or armour
// itself rather than data found in packets.
enum : uint32_t { PGP_FLAG_TEXT = 4 };
// Per-format value of a binary member: the literal packet's length kind,
// plus this for a new-format header.
enum : uint64_t { PGP_NEW_FORMAT = 256 };
// Per-format value of a clear-signed member whose armour header says
// "NotDashEscaped:" (gpg --not-dash-escaped): its lines stand as written,
// none escaped, and come out so.
enum : uint64_t { PGP_NOT_DASH_ESCAPED = 1 };

struct pgp_decoder_t;

enum : uint32_t { PGP_BUF = 4096 };

// The furthest a file position reaches (the host's positions are signed): a
// member record that lies beyond it was not made by the listing.
constexpr uint64_t PGP_OFFSET_MAX = INT64_MAX;

struct pgp_state_t {
    uint32_t form;
    uint32_t algo;          // of the compressed packet the stream is in
    pgp_decoder_t* dec;     // the decompressor and its input, for deflate, zlib and bzip2
    uint8_t in[PGP_BUF];    // compressed input
    uint8_t out[PGP_BUF];   // member bytes on their way out
    uint8_t in_packet;      // the stream is the body of a compressed packet
    pgp_body_t outer;       // that packet's body in the file
    pgp_body_t literal;     // the literal packet's body in the stream
    uint8_t literal_format; // its format octet ('b', 't', 'u', ...)
    int sticky;             // an error met after bytes were delivered
    uint64_t skipped;       // packet bytes skipped through a decompressor
    uint64_t skip_limit;
    host_file_t* file;
    uint64_t size;          // the file's, as the frame told it (0 when it could not)
    bool size_known;
    host_ctx_t* ctx;
    uint64_t at;            // file offset of the next read (arc_read_at)
    // The file read ahead of `at` for the packet walk: a literal in partial
    // lengths of one byte is read a length octet and a byte at a time.
    uint8_t ahead[PGP_BUF];
    uint64_t ahead_at;      // file offset of ahead[0]
    uint64_t ahead_len;     // bytes of ahead that hold the file
    // Clear-signed: the line start where the search for the file's next
    // message starts, the last one's signature block; 0 when no message can
    // follow (the text ran to the end of the file).
    uint64_t next_message;
};

// The armour's first lines the reader takes.
inline constexpr char PGP_BEGIN_SIGNED[] = "-----BEGIN PGP SIGNED MESSAGE-----";
inline constexpr char PGP_BEGIN_MESSAGE[] = "-----BEGIN PGP MESSAGE-----";
// The line that ends a signed text (its signature block's first), and the
// one that ends an armoured message.
inline constexpr char PGP_BEGIN_SIGNATURE[] = "-----BEGIN PGP SIGNATURE-----";
inline constexpr char PGP_END_MESSAGE[] = "-----END PGP MESSAGE-----";
// The armour's first line: 1 PGP_BEGIN_SIGNED (a clear-signed message), 2
// PGP_BEGIN_MESSAGE, 0 neither.
int pgp_armour_at(const uint8_t* p, uint64_t rem);
// Armour may follow lines of other bytes (an empty line, a greeting in any
// charset, a terminal's escape sequences), as gpg finds it: at the start of
// a line (the file's start or after an LF) that starts within the first
// PGP_ARMOUR_WITHIN bytes, the window the scanner's text tests are shown;
// PGP_ARMOUR_READ bytes are read for it, the window and the look-ahead the
// scanner shows a test with it.
constexpr uint64_t PGP_ARMOUR_WITHIN = 8192;
constexpr uint64_t PGP_ARMOUR_READ = PGP_ARMOUR_WITHIN + 64;
// The offset of the first armour line within p (rem bytes from the file's
// start), with its form in *form (pgp_armour_at's answer); rem and 0 when
// there is none. *text says whether every byte before it is text: no
// control byte but TAB, CR, LF and FF, and a first byte below 0x80, which no
// packet's tag is.
uint64_t pgp_armour_line(const uint8_t* p, uint64_t rem, int* form, bool* text);
// Reads the first line and chooses the form. ARCERR_ codes: 1 no memory,
// 3 nothing readable. The state reads the file from its own offset (`at`),
// starting at 0; size is the file's (size_known false: the host could not
// tell it).
[[nodiscard]] int pgp_open(pgp_state_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
void pgp_close(pgp_state_t* st, host_ctx_t* ctx);
// Fills the member of the message: 0 with the member; 3 read failure, 11
// corrupt compressed data, 13 a malformed packet tag, 19 the stream ended
// before the literal data, 29 too much skipped, 1 no memory.
[[nodiscard]] int pgp_next_entry(pgp_state_t* st, arc_member_t* m);
// Up to n bytes of the packet stream (decompressed where it is compressed).
// ARCERR_OK with *count 0 at the stream's clean end; ARCERR_UNEXPECTED_EOF
// when its input ran out first, ARCERR_BAD_DATA, ARCERR_NO_MEMORY.
[[nodiscard]] int pgp_read_body(pgp_state_t* st, uint8_t* buf, uint64_t n, uint64_t* count);
// Decodes the rest of the stream to its end, where a decompressor checks
// what the packet stores behind the data (zlib's Adler-32, bzip2's block and
// stream CRCs): ARCERR_OK at a clean end (at once without a decompressor),
// ARCERR_BAD_DATA for a failed check, ARCERR_UNEXPECTED_EOF when the input
// runs out first, ARCERR_SIZE_LIMIT when what is left decodes to more than
// skipping may.
[[nodiscard]] int pgp_drain_stream(pgp_state_t* st);
// What follows the literal's data, to the stream's end: inside a compressed
// packet, whole packets and nothing else (else ARCERR_BAD_DATA), with the
// checks pgp_drain_stream makes; elsewhere pgp_drain_stream.
[[nodiscard]] int pgp_finish_stream(pgp_state_t* st);
// Up to n bytes of a packet body in the stream, across partial lengths;
// *count 0 at its end.
[[nodiscard]] int pgp_read_packet(pgp_state_t* st, pgp_body_t* body, uint8_t* buf, uint64_t n, uint64_t* count);
// A new-format length from the stream (from_file: from the file itself).
// kind: 0 one octet, 1 two, 2 five, 3 partial.
[[nodiscard]] int pgp_read_new_length(pgp_state_t* st, bool from_file, uint64_t* length, uint32_t* kind);
// One text line from the state's offset, as fgets reads it: up to size - 1
// bytes, ending after LF; NUL-terminated. False when nothing was left.
[[nodiscard]] bool pgp_read_line(pgp_state_t* st, char* line, uint64_t size);
// Makes the stream the decompressed body of a compressed packet.
[[nodiscard]] int pgp_enter_compressed(pgp_state_t* st, const pgp_body_t& body, uint32_t algo);

int pgp_list(arc_handle_t* h, arc_member_t* m, int first);
int pgp_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
