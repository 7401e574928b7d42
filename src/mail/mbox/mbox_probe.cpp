// The scanner's mailbox test (mbox_probe.h): which separator mailbox a file
// is, by the form of its first separator line. The rules of the lines
// themselves are mbox_lines.cpp's.
#include "mail/mbox/mbox_probe.h"

#include <cstring>

#include "abi.h"
#include "mail/mail_text.h"

namespace {

// Line breaks skipped before the separator line.
constexpr uint64_t kLeadingBreaks = 10;
// A separator line: "From", a space, then what tells the writer: Eudora's
// "???@???", Mozilla's "-", or nothing (an IMAP cache's bare line).
constexpr uint64_t kSenderAt = 5;
constexpr char kEudoraSender[] = "???@???";
constexpr char kHtmlHead[] = "<html>";

// The first bytes of the line, zero-padded, for the tests at fixed places.
struct Head {
    uint8_t b[16] = {};
    Head(const uint8_t* p, uint64_t rem) { std::memcpy(b, p, rem < sizeof b ? rem : sizeof b); }
};

}  // namespace

int mbox_detect(const uint8_t* p, uint64_t rem, const arc_type_filter_t* filter) {
    if (!p || !filter) return 0;
    uint64_t j = 0;
    while (j < kLeadingBreaks && j < rem && mail_is_break(p[j])) ++j;
    const uint8_t* q = p + j;
    const uint64_t left = rem - j;
    const Head h(q, left);
    if (h.b[0] == 'F' && h.b[kSenderAt - 1] == ' ' && mbox_is_from_line(q, left) == 1) {
        const uint8_t* sender = h.b + kSenderAt;
        if (arc_filter_allows(filter, ARCTYPE_MBOX_EUDORA) &&
            std::memcmp(sender, kEudoraSender, sizeof kEudoraSender - 1) == 0)
            return ARCTYPE_MBOX_EUDORA;
        if (arc_filter_allows(filter, ARCTYPE_MBOX_NETSCAPE) && sender[0] == '-') return ARCTYPE_MBOX_NETSCAPE;
        if (arc_filter_allows(filter, ARCTYPE_MBOX_IMAP) &&
            (sender[0] == '\n' || (sender[0] == '\r' && sender[1] == '\n')))
            return ARCTYPE_MBOX_IMAP;
        return ARCTYPE_MBOX;
    }
    if (rem >= sizeof kHtmlHead && std::memcmp(p, kHtmlHead, sizeof kHtmlHead - 1) == 0 &&
        mbox_detect_html(q, left) != 0)
        return ARCTYPE_MBOX;
    return 0;
}
