// Reading a mail file line by line, knowing where each line starts: the
// mail readers split and name messages by their lines and hand out file
// offsets. A line ends after LF, CR LF or a lone CR; a line longer than the
// caller's maximum is handed out in pieces of that size. The lines are cut
// from the reader's window (mail/mail_input.h) at the cursor's own offset;
// the window's own position is left alone.
#pragma once

#include <cstdint>

#include "mail/mail_input.h"

class MailLines {
public:
    explicit MailLines(MailInput* in) : in_(in) {}

    // Starts reading at pos; false without memory for the window.
    [[nodiscard]] bool open(uint64_t pos) {
        at_ = pos;
        return in_->ready();
    }
    // The next line, break included, at most max bytes (no more than the
    // window's size): *line points into the window (valid until the next read
    // through it), *n its length; *start its file offset. False at the end of
    // the file.
    bool next(const uint8_t** line, uint64_t* n, uint64_t max, uint64_t* start = nullptr) {
        uint64_t avail = 0;
        const uint8_t* p = in_->view(at_, max, &avail);
        if (!p || avail == 0) return false;
        uint64_t k = 0;
        while (k < avail && p[k] != '\n' && p[k] != '\r') ++k;
        if (k < avail) {
            if (p[k] == '\r' && k + 1 < avail && p[k + 1] == '\n') ++k;
            ++k;
        }
        if (start) *start = at_;
        *line = p;
        *n = k;
        at_ += k;
        return true;
    }
    // The file offset of the next unread byte.
    uint64_t tell() const { return at_; }

private:
    MailInput* in_;
    uint64_t at_ = 0;
};
