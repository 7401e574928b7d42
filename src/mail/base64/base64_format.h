// Base64 files: ARCTYPE_BASE64 (27), a file of nothing but base64 text
// (A-Z a-z 0-9 + /, four symbols to three bytes, '=' padding the last group
// of four, lines of any length): one unnamed member, its decoded bytes.
//
// The folder's files: base64_format.cpp, the row (arc_format_base64), whose
// listing gives the one member when the file holds a byte and whose
// extraction (b64f_extract) decodes the file through the stream decoder of
// codecs/base64; base64_text.cpp, the test that tells base64 text from other
// text (mime_is_base64_text), served to the signature scanner, the
// uuencode block test and the MIME reader.
//
// Checks, made by the extraction as the text passes: every byte is a symbol
// or a line break (a CR before a LF too), blanks only where they close the
// text, and only line ends and blanks follow the padding (else 11 after the
// bytes); the text ends on a whole group of four or at its padding (cut
// inside a group: 19 after the bytes).
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"

// The row of ARCTYPE_BASE64.
extern const arc_format_t arc_format_base64;

// Kept in state B.
struct b64f_state_t {
    int32_t error;   // the last extraction's result
    host_ctx_t* ctx;
};

int b64f_next_entry(arc_handle_t* h, arc_member_t* m, int first);
int b64f_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
