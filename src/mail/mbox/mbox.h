// Mailboxes split into messages: separator mailboxes (each message begins
// with a "From " line: BSD mbox, Netscape/Mozilla "From - ", Eudora
// "From ???@???", IMAP caches with bare "From " lines, also wrapped in an
// HTML head), each message a member named
// "Mailbox_[Subject:...][From:...][Message-ID:...]N.mim".
//
// The folder's files: mbox_format.cpp, the row, the listing and extraction;
// mbox_lines.cpp, the separator lines; mbox_probe.h/.cpp, the scanner's test
// and the line tests it shares with the other mail tests.
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"
#include "mail/mbox/mbox_probe.h"

extern const arc_format_t arc_format_mbox;

// "From" and a space, which every mailbox separator line opens with: 1 or 0.
int mbox_from_at(const uint8_t* p, uint64_t rem);
// Separator line tests over a buffer that starts at a line start (and
// mbox_is_from_line, mbox_probe.h).
int mbox_is_mozilla_line(const uint8_t* p, uint64_t len);

int mbox_next_message(arc_handle_t* h, arc_member_t* m, int first);
int mbox_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// The member name of a mailbox message, built field by field.
class MailboxName {
public:
    MailboxName() { reset(); }
    void reset() {
        len_ = 0;
        append("Mailbox_", 8);
    }
    // Adds "[<label>" + up to 48 bytes of value (stopping at CR or LF) + "]".
    void field(const char* label, const uint8_t* value, uint64_t n);
    // Adds the counter and ".mim" and copies the name into m (1,023 bytes at most).
    void finish(uint64_t counter, arc_member_t* m);

private:
    void append(const void* p, uint64_t n);
    char text_[1100];
    uint64_t len_;
};
