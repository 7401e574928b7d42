// Multipart delimiter lines: "--" boundary, and "--" boundary "--" for the
// closing one. Some writers put more hyphen pairs in front; they are allowed.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "mail/mail_input.h"

enum : int {
    MIME_DELIM_NONE = 0,
    MIME_DELIM_OPEN = -1,   // a delimiter line
    MIME_DELIM_CLOSE = -2,  // the closing delimiter line
    MIME_DELIM_OTHER = -3,  // the boundary followed by something else
};

// Where mime_find_boundary leaves the input on a hit.
enum : int {
    MIME_AT_HYPHENS = 0,     // at the two hyphens
    MIME_AFTER_LINE = 1,     // after the delimiter line and its line break
    MIME_BEFORE_BREAK = 2,   // before the line break that precedes the hyphens
};

// Tests the line at p (avail bytes) against the boundary; the end of the
// bytes reads as a NUL.
int mime_match_boundary(const uint8_t* p, uint64_t avail, const char* boundary);

// Searches from the input's position for a delimiter or closing delimiter
// line of the boundary (shorter than 32 KiB) that starts before limit.
// Answers MIME_DELIM_OPEN or MIME_DELIM_CLOSE with the input positioned by
// mode, or 0 when there is none (position undefined). *at, when given,
// receives the offset of the hyphens.
[[nodiscard]] int mime_find_boundary(MailInput* f, const char* boundary, int mode, uint64_t* at = nullptr,
                                     uint64_t limit = UINT64_MAX);
