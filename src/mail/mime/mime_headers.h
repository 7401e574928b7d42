// Mail header blocks: the cheap test that a block of header fields starts at
// the file position, the parser that cuts one block out of the file,
// normalises it and picks the ten values the mail readers use, and the
// decoder of RFC 2047 encoded words in names. Shared by the MIME reader, the
// mailboxes, Pegasus mailboxes and proxy-cache objects.
#pragma once

#include <cstdint>

#include "core/probes.h"
#include "host/host_ctx.h"
#include "mail/mail_input.h"

// One value of a header block: points into the parser's copy (not
// NUL-terminated) or, in an owned record, at a NUL-terminated host copy.
struct mime_value_t {
    const char* text;
    uint32_t length;
};

// The ten values, in this order.
enum : int { MIME_VALUE_COUNT = 10 };
struct mime_header_rec_t {
    mime_value_t boundary;             // "boundary" parameter of Content-Type
    mime_value_t content_type;         // Content-Type value
    mime_value_t transfer_encoding;    // Content-Transfer-Encoding
    mime_value_t content_location;     // Content-Location
    mime_value_t content_disposition;  // Content-Disposition value
    mime_value_t name;                 // "name" parameter of Content-Type
    mime_value_t filename;             // "filename" parameter of Content-Disposition
    mime_value_t x_pmuue;              // X-pmuue (Pegasus uuencoded attachment)
    mime_value_t mime_version;         // MIME-Version
    mime_value_t content_md5;          // Content-MD5: base64 of the MD5 of the decoded body (RFC 1864)
};
static_assert(sizeof(mime_header_rec_t) == MIME_VALUE_COUNT * sizeof(mime_value_t), "the values, one after another");

// The MIME reader's result codes, the parser's among them; mime_map_error
// (mime.h) turns them into module codes.
enum : uint32_t {
    MIME_OK = 0,
    MIME_END_OF_STRUCTURE = 1,
    MIME_NOTHING = 2,         // the parser: no header block
    MIME_SIZE_LIMIT = 3,
    MIME_UNEXPECTED_END = 4,
    MIME_READ_ERROR = 5,
    MIME_WRITE_ERROR = 6,
    MIME_NO_MEMORY = 7,
    MIME_NO_HEADER = 8,
    MIME_BAD_DATA = 9,
    MIME_BAD_DATA2 = 10,
    MIME_BAD_ARGS = 11,
    MIME_ABORTED = 100,
    MIME_WARN_ENCODINGS = 101,   // the parser: a second transfer encoding
    MIME_WARN_BOUNDARIES = 102,  // the parser: a second boundary parameter
    MIME_WARN_UUE_LINE = 103,
};

// mime_detect_header_at (core/probes.h), through a reader's own window: 1
// when the bytes at pos start a block of mail header fields, else 0.
int mime_detect_header_in(MailInput* in, uint64_t pos);

// Parses one header block at the input's position. Answers the normalised
// copy of the block (host memory, freed with host_free by the caller, which
// keeps it as long as it uses rec) or null; *status gets a code above. With
// a boundary, the block is looked for only before the next delimiter line.
// On success the input stands right after the block.
[[nodiscard]] char* mime_parse_headers(host_ctx_t* ctx, MailInput* f, mime_header_rec_t* rec, uint32_t* header_len,
                                       uint32_t* status, const char* boundary);

// Reads one value after a field or parameter name: optional blanks, ':' or
// '=', the value (quoted or not). Stores it in slot unless the slot already
// holds a nonempty value. Answers the index just past the value, 0 when no
// ':' or '=' follows.
uint32_t mime_get_param_value(mime_value_t* slot, uint32_t avail, const char* text);

// Decodes a run of encoded words ("=?charset?B|Q?data?=") into out (at most
// out_cap bytes kept) and the charset name, NUL-terminated, into charset
// (charset_cap bytes, at least 56). Answers the decoded length (cut to
// out_cap), or -1 (not an encoded word), -2 (malformed), -3 (truncated or an
// unusable charset).
int32_t mime_decode_encoded_words(uint8_t* out, uint32_t out_cap, char* charset, uint32_t charset_cap,
                                  const uint8_t* text, uint32_t len);

// Case-blind comparison of n bytes with an ASCII string.
bool mime_equal_nocase(const void* p, const char* s, uint64_t n);
