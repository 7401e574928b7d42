// MIME's detection tests: a block of mail header fields, a header field
// line, and the scanner's test for a mail message. The scanner, the other
// mail readers' tests and the reader read them here (mime_detect.cpp,
// mime_probe.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The field names that make a line start a header in the scanner's test;
// the longest is MIME_LONGEST_LEAD_NAME bytes ("Content-Transfer-Encoding: ").
inline constexpr uint32_t MIME_LEAD_NAMES = 8;
extern const char* const mime_lead_names[MIME_LEAD_NAMES];
inline constexpr uint64_t MIME_LONGEST_LEAD_NAME = 27;

// A mail header field line at p (a name, ':', a blank or the line's end): 1 or 0.
int mime_field_line(const uint8_t* p, uint64_t len);
// The scanner's test: the bytes p (rem of them) hold a known field name at
// a line start, or a first line that is a field (and neither a mailbox's
// separator line nor a cache object); a first "From " line that separates
// nothing (no date) is passed over.
ProbeAnswer mime_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's check behind it, and the Pegasus test's: a block of mail
// header fields at `at`, read through a window of the file.
FileProbeAnswer mime_detect(host_file_t* f, uint64_t at, host_ctx_t* ctx);
