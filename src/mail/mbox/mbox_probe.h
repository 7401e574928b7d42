// The mailbox's detection tests: separator lines, the HTML head some
// mailboxes are wrapped in, and the scanner's test that chooses among the
// separator mailboxes by the line's form. The scanner, the MIME test and the
// reader read them here (mbox_lines.cpp, mbox_probe.cpp).
#pragma once

#include <cstdint>

#include "core/type_filter.h"

// A separator line at p, a buffer that starts at a line start: 1 or 0.
int mbox_is_from_line(const uint8_t* p, uint64_t len);
// The offset of the first separator line after a recognised HTML head, or 0.
uint64_t mbox_detect_html(const uint8_t* p, uint64_t len);
// The scanner's test: a separator line (behind up to ten line breaks) or an
// HTML head followed by one, at p. Answers the mailbox type the filter
// allows whose separator form the line has, else plain mbox; 0 for none.
int mbox_detect(const uint8_t* p, uint64_t rem, const arc_type_filter_t* filter);
