// The first half of the scanner's test for a mail message (mime_probe.h):
// whether to ask the header-block test (mime_detect.cpp) about the bytes at a
// position.
#include "mail/mime/mime_probe.h"

#include "mail/mail_text.h"
#include "mail/mbox/mbox_probe.h"
#include "mail/mime/mime_headers.h"
#include "mail/squid/squid_probe.h"

namespace {

constexpr uint64_t kLongestName = MIME_LONGEST_LEAD_NAME;

}  // namespace

const char* const mime_lead_names[MIME_LEAD_NAMES] = {"Return-Path: ",  "Received: ",
                                                      "MIME-Version: ", "Content-Type: ",
                                                      "Content-Transfer-Encoding: ", "Date: ",
                                                      "From: ",         "To: "};

ProbeAnswer mime_probe_at(const uint8_t* p, uint64_t rem) {
    // A mailbox's separator line, or a cache object, is not a message. A
    // "From " line that separates nothing (no date: "From a@b", "From - ")
    // is the envelope line a delivery agent leaves on top of one message,
    // which mail readers pass over: the header test looks behind it.
    const bool envelope = mime_starts_nocase(p, rem, "From ");
    if (envelope && mbox_is_from_line(p, rem)) return ProbeAnswer::No;
    if (squid_probe_at(p, rem) == ProbeAnswer::Yes) return ProbeAnswer::No;
    if (rem < kLongestName + 1) return ProbeAnswer::NeedMore;
    // Every comparison stays inside the window.
    const uint64_t bound = rem - kLongestName;
    uint64_t off = 0;
    bool found = false;
    while (off < bound && !found) {
        for (const char* name : mime_lead_names) found = found || mime_starts_nocase(p + off, rem - off, name);
        if (found) break;
        while (off < bound && !mail_is_break(p[off])) ++off;
        ++off;
        while (off < bound && mail_is_break(p[off])) ++off;
    }
    // A header may open with fields of other names (or a Content-Type whose
    // value is folded) for longer than the window: its first line is then a
    // field line, and the header test reads on.
    uint64_t head = 0;
    if (envelope) {
        while (head < rem && !mail_is_break(p[head])) ++head;
        while (head < rem && mail_is_break(p[head])) ++head;
    }
    return probe_answer(found || mime_field_line(p + head, rem - head));
}
