// The test that tells base64 text from other text: lines of base64 symbols
// of one length, enough of them, or a short text whose symbols make whole
// groups. Served to the signature scanner, the uuencode block test and the
// MIME reader.
#pragma once

#include <cstdint>

enum : int {
    B64TEXT_FILE = 0,  // a whole file: the first line sets how many equal lines must follow
    B64TEXT_LINE = 1,  // the text after a "begin-base64" line: two line breaks suffice
};

// 1 when p[0..len) reads as base64 text in the given mode, else 0.
int mime_is_base64_text(const uint8_t* p, uint64_t len, int mode);
