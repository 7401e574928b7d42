// Mail header blocks: the cheap test that a block of header fields starts at
// the file position, the parser that cuts one block out of the file,
// normalises it and picks the ten values the mail readers use, and the
// decoder of RFC 2047 encoded words in names. Shared by the MIME reader, the
// mailboxes, Pegasus mailboxes and proxy-cache objects.
#pragma once

#include <cstdint>
#include <cstring>

#include "mail/mime/mime_probe.h"
#include "host/host_ctx.h"
#include "mail/mail_input.h"

// One value of a header block: points into the parser's copy (not
// NUL-terminated) or, in an owned record, at a NUL-terminated host copy.
struct mime_value_t {
    const char* text;
    uint32_t length;
};

// The twelve values, in this order.
enum : int { MIME_VALUE_COUNT = 12 };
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
    // The charset an RFC 2231 "name*" or "filename*" value names: the value
    // above then holds the decoded bytes of that charset.
    mime_value_t name_charset;
    mime_value_t filename_charset;
};
static_assert(sizeof(mime_header_rec_t) == MIME_VALUE_COUNT * sizeof(mime_value_t), "the values, one after another");

// A value that a header block gives twice (the first is kept, but for a
// boundary mime_params.cpp takes in its place).
enum class MimeTwice : uint8_t {
    None,
    Encoding,  // a second Content-Transfer-Encoding
    Boundary,  // a second boundary parameter
};

// What mime_parse_headers tells beside its copy and its answer.
struct MimeParseNotes {
    // No header block stands at the position (the copy is null).
    bool no_block = false;
    // The last value the block gave twice.
    MimeTwice twice = MimeTwice::None;
};

// The file's size as the reader's window keeps it: false when the host could
// not tell it.
inline bool mime_input_size(const MailInput* f, uint64_t* size) {
    if (!f->size_known) return false;
    *size = f->size;
    return true;
}

// mime_detect (mime_probe.h), through a reader's own window: 1
// when the bytes at pos start a block of mail header fields, else 0.
int mime_detect_header_in(MailInput* in, uint64_t pos);

// Parses one header block at the input's position. Answers the normalised
// copy of the fields the readers use (host memory, freed with host_free by
// the caller, which keeps it as long as it uses rec) or null; *status gets
// ARCERR_OK, ARCERR_NO_MEMORY, or ARCERR_MALFORMED_HEADER when a field or
// parameter comes twice (the copy is given all the same). A block ends at
// its first empty line however long it is (it is read through the window in
// pieces), or at its first line that is no header field, which begins the
// body; a line of blanks only ends it when no field follows. A header that
// runs to the end of the file is a message of header lines only. With a
// boundary, the block is looked for only before the next delimiter line: a
// part's header is the field lines right behind its delimiter, whichever
// fields they are, and a part whose header runs up to the next delimiter
// has an empty body; a part whose first line before its delimiter is no
// field has none (null with ARCERR_OK, but no_block false: its body starts
// there, behind the blank line that may open it). notes (when given) tell
// whether no block stood there at all and which value came twice. On
// success the input stands right after the block's empty line (or at the
// line of text that ended it): further empty lines are the body's.
[[nodiscard]] char* mime_parse_headers(host_ctx_t* ctx, MailInput* f, mime_header_rec_t* rec, uint32_t* header_len,
                                       uint32_t* status, const char* boundary, MimeParseNotes* notes = nullptr);

// Reads one value after a field or parameter name: optional blanks, ':' or
// '=', the value (quoted or not). Stores it in slot unless the slot already
// holds a nonempty value. Answers the index just past the value, 0 when no
// ':' or '=' follows.
uint32_t mime_get_param_value(mime_value_t* slot, uint32_t avail, const char* text);

// What mime_decode_encoded_words answers when it decodes nothing.
enum : int32_t {
    MIME_WORDS_NONE = -1,       // the text is no encoded word
    MIME_WORDS_MALFORMED = -2,
    MIME_WORDS_TRUNCATED = -3,  // or the charset cannot be kept
};

// Decodes the encoded words ("=?charset?B|Q?data?=") of a value, as
// Python's email reads a parameter: a word starts the value or follows a
// blank or another word, the blanks between two words vanish, the text
// around them stays. The bytes go to out (at most out_cap kept) and the
// name of their charset, NUL-terminated, to charset (charset_cap bytes, at
// least 56): the words' own when they carry one, else "UTF-8", the value
// turned into it (or, when a word's charset is one the module cannot turn,
// that charset, if all else is ASCII). Answers the decoded length (cut to
// out_cap) or one of the codes above: MIME_WORDS_NONE when the value holds
// no word, MIME_WORDS_MALFORMED when its charsets cannot be put in one.
int32_t mime_decode_encoded_words(uint8_t* out, uint32_t out_cap, char* charset, uint32_t charset_cap,
                                  const uint8_t* text, uint32_t len);

// The name a host knows a charset by, for the charset names mail writers
// use (any case, the common aliases): "UTF-8", "ISO-8859-1",
// "WINDOWS-1252", "ISO-2022-JP", "UTF-16BE", "UTF-16LE", "US-ASCII"; a
// UTF-16 name without its byte order ("UTF-16") takes it from its byte
// order mark, which *skip is then set to pass (2), big-endian without one.
// Null for another charset.
const char* mime_charset_known(const char* name, uint64_t len, const uint8_t* text, uint64_t text_len,
                               uint64_t* skip);

// Case-blind comparison of n bytes with an ASCII string.
bool mime_equal_nocase(const void* p, const char* s, uint64_t n);
// Whether the n bytes at p start with the ASCII string s, in any case.
inline bool mime_starts_nocase(const void* p, uint64_t n, const char* s) {
    const uint64_t k = std::strlen(s);
    return n >= k && mime_equal_nocase(p, s, k);
}
