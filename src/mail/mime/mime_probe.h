// MIME's detection tests: a block of mail header fields, a header field
// line, and the scanner's test for a mail message. The scanner, the other
// mail readers' tests and the reader read them here (mime_detect.cpp,
// mime_probe.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// A block of mail header fields at pos: 1 or 0.
int mime_detect_header_at(host_file_t* f, uint64_t pos, host_ctx_t* ctx);
// A mail header field line at p (a name, ':', a blank or the line's end): 1 or 0.
int mime_field_line(const uint8_t* p, uint64_t len);
// The scanner's test is two: the bytes p (rem of them) hold a known field
// name at a line start, or a first line that is a field (and neither a
// mailbox's separator line nor a cache object): 1 or 0; then a header block
// at their offset (mime_detect_header_at).
int mime_header_lines_at(const uint8_t* p, uint64_t rem);
