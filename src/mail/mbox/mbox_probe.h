// The mailbox's detection tests: separator lines, the HTML head some
// mailboxes are wrapped in, and the scanner's test that chooses among the
// separator mailboxes by the line's form. The scanner, the MIME test and the
// reader read them here (mbox_lines.cpp, mbox_probe.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// A separator line at p, a buffer that starts at a line start: 1 or 0.
int mbox_is_from_line(const uint8_t* p, uint64_t len);
// The offset of the first separator line after a recognised HTML head, or 0.
uint64_t mbox_detect_html(const uint8_t* p, uint64_t len);
// The separator line: "From", a space, then the sender, whose form tells
// the writer: Eudora's "???@???", Mozilla's "-", an IMAP cache's bare line
// (nothing before its break), or any other. The scanner skips up to
// MBOX_LEADING_BREAKS line breaks before it.
inline constexpr uint64_t MBOX_SENDER_AT = 5;
inline constexpr uint64_t MBOX_LEADING_BREAKS = 10;

// The scanner's tests. mbox_probe_at: a separator line (behind the leading
// breaks) or an HTML head followed by one, at p: a mailbox. The others: a
// separator line whose sender has the form of that writer's mailbox, which
// the scanner answers before the plain one where its filter allows it.
ProbeAnswer mbox_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer mbox_eudora_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer mbox_netscape_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer mbox_imap_probe_at(const uint8_t* p, uint64_t rem);
