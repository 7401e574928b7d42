// MIME messages (type 15): the leaf parts of a message as members. Nested
// multiparts and embedded (forwarded, bounced) messages are handed out whole,
// in message form, so the host scans them by opening them again. Extraction
// undoes base64, quoted-printable and uuencode.
//
// The message as read:
//
//   header block        fields up to the first empty line (or the first
//                       line that is no field, the body's first), any size;
//                       Content-Type (boundary, name), Content-Disposition
//                       (filename), Content-Transfer-Encoding, MIME-Version,
//                       Content-MD5 are the ones used, folded or not
//   preamble
//   --boundary          a delimiter line (transport padding allowed)
//   part header, empty line, part body      (no header: the body at once)
//   ...
//   --boundary--        the closing delimiter; an epilogue, perhaps another
//                       message, follows
//
// The folder's files:
//   mime_detect.cpp     the header-block test the scanner and the readers
//                       ask (mime_detect / mime_detect_header_in)
//   mime_parse.cpp      cuts one header block out of the file, however long,
//                       and picks its values (mime_parse_headers), in three
//                       steps that mime_parse.h joins:
//     mime_block.cpp      where the block starts and ends, line by line, and
//                         the fields of it the readers use
//     mime_normalise.cpp  those fields normalised: folded lines joined,
//                         comments dropped
//     mime_params.cpp     the values and parameters picked from them, RFC
//                         2231 parameters put together
//   mime_words.cpp      RFC 2047 encoded words in names; the charset names
//                       handed to the host
//   mime_boundary.cpp   delimiter lines: the line test and the search
//   mime_lines.h        lines with their offsets (the mailboxes use it too)
//   mime_walk.cpp       one step of the walk (mime_next_part): a part's
//                       header, where its data start and end; the message
//                       header. Its other steps, which mime_walk.h joins:
//     mime_embedded.cpp   messages embedded in a text part, in pieces
//     mime_member.cpp     a member's name and encoding
//     mime_digests.cpp    the Content-MD5s kept for the extraction
//   mime_format.cpp     the entry: the listing step (mime_next_entry), the
//                       extractors (mime_extract_part) and the format row
//   mime_headers.h      the header record and the parser's, the detector's
//                       and the words' contracts
//   mime_probe.h/.cpp   the scanner's tests: the lines that open a message,
//                       then the header-block test (mime_detect.cpp)
//
// Every function answers the module's codes (abi.h); where the walk ends,
// whether a header block stood where one was looked for and which value a
// header gave twice are told beside them (MimeEnd, MimeParseNotes).
//
// Checks, and where: a part's Content-MD5 against its decoded bytes
// (mime_format.cpp, 11 after them); base64 text that does not decode and
// uuencode lines with bytes of 128 and more (mime_format.cpp, 11 and 100);
// a structure that ends inside a part's header (mime_walk.cpp, 19); a
// second transfer encoding or boundary in one header (mime_params.cpp, 100
// on the member).
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"
#include "mail/mime/mime_headers.h"

extern const arc_format_t arc_format_mime;

// A member's per-format value: how its bytes are encoded.
enum : uint32_t { MIME_ENC_RAW = 0, MIME_ENC_BASE64 = 1, MIME_ENC_UUENCODE = 2, MIME_ENC_QP = 3 };

// A part's Content-MD5, by the offset of the part's data: its member's bytes
// are compared with it when they are extracted.
struct mime_digest_t {
    uint64_t offset;
    uint8_t md5[16];
};
// The most digests one listing keeps (1.5 MiB); the parts behind them are
// extracted unchecked.
enum : uint32_t { MIME_MAX_DIGESTS = 65536 };

// The message being walked; kept in the handle's state.
struct mime_state_t {
    host_ctx_t* ctx;
    int32_t error;                 // the last extraction's module code
    uint8_t multipart;             // a multipart structure is being walked
    mime_header_rec_t* message;    // owned: NUL-terminated copies of the values
    uint8_t embedded_pending;      // pieces of an embedded message remain
    uint64_t embedded_start;       // where the next piece starts
    uint64_t embedded_end;
    uint64_t part_end;             // end of the part that holds them
    uint64_t next_part_at;         // after the delimiter line that ends that part
    uint64_t resume_at;            // after the closing delimiter
    uint32_t saved_encoding;       // the encoding of that part
    uint8_t structure_ended;       // the closing delimiter was passed
    uint8_t stalls;                // listing turns in a row that did not move on
    uint8_t empty_part;            // the step's member is a part with a header and no body
    uint8_t body_listed;           // the one part of a message without a boundary was listed
    mime_digest_t* digests;        // owned, by ascending offset
    uint32_t digest_count;
    uint32_t digest_cap;
};

// Whether a step's answer ends it without a member: every code but 0 and
// the soft 100 (a value its header gave twice), which come with one.
inline bool mime_step_failed(uint32_t code) { return code != ARCERR_OK && code != ARCERR_MALFORMED_HEADER; }

// The message header at the input's position becomes st->message: 0, 100
// for a value it gives twice, 13 when no header block stands there, or 1.
[[nodiscard]] uint32_t mime_read_message_header(mime_state_t* st, MailInput* f, host_ctx_t* ctx);
// Drops the message record and the walk's flags.
void mime_clear_message(mime_state_t* st, host_ctx_t* ctx);
void mime_free_header_rec(mime_header_rec_t* rec, host_ctx_t* ctx);
// 1 when a header block starts within the line budget (the input is then
// positioned at it), else 0 with the position restored. A delimiter line of
// the boundary stops the search.
int mime_find_embedded_message(MailInput* f, uint32_t line_budget, const char* boundary,
                               uint64_t limit = UINT64_MAX);
// Where a step of the walk that gives no member stopped, beside its 27.
enum class MimeEnd : uint8_t {
    None,       // a member (0 or 100), or a failure of its own
    Structure,  // the structure's closing delimiter was passed
    Parts,      // no part is left
};
// One step of the walk: fills m. 0 (a member, perhaps of no bytes), 100 (a
// member whose header gave a value twice), 27 at an end (*end says which),
// or the failure's code.
[[nodiscard]] uint32_t mime_next_part(arc_member_t* m, mime_state_t* st, MailInput* f, host_ctx_t* ctx, MimeEnd* end);
// The Content-MD5 of the part whose data start at offset, or null.
const uint8_t* mime_digest_at(const mime_state_t* st, uint64_t offset);
void mime_free_digests(mime_state_t* st, host_ctx_t* ctx);

int mime_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int mime_extract_part(arc_handle_t* h, arc_member_t* m, host_file_t* out);
