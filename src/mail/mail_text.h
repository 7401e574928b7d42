// What the mail readers take for the end of a line of text: CR or LF, each
// alone or as a pair (mailboxes, uuencode, BinHex and base64 text come with
// either convention and with both).
#pragma once

#include <cstdint>

inline bool mail_is_break(uint8_t c) { return c == '\r' || c == '\n'; }
