// The first half of the scanner's test for a mail message (mime_probe.h):
// whether to ask the header-block test (mime_detect.cpp) about the bytes at a
// position.
#include "mail/mime/mime_probe.h"

#include "mail/mail_text.h"
#include "mail/mime/mime_headers.h"
#include "mail/squid/squid_probe.h"

namespace {

// The field names that make a line start a header, the longest 27 bytes.
const char* const kHeaders[] = {"Return-Path: ", "Received: ", "MIME-Version: ",
                                "Content-Type: ", "Content-Transfer-Encoding: ", "Date: ",
                                "From: ", "To: "};
constexpr uint64_t kLongestName = 27;

}  // namespace

int mime_header_lines_at(const uint8_t* p, uint64_t rem) {
    if (!p) return 0;
    // A mailbox's separator line, or a cache object, is not a message.
    if (mime_starts_nocase(p, rem, "From ")) return 0;
    if (squid_detect(p, rem > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rem)) == 1) return 0;
    if (rem < kLongestName + 1) return 0;
    // Every comparison stays inside the window.
    const uint64_t bound = rem - kLongestName;
    uint64_t off = 0;
    bool found = false;
    while (off < bound && !found) {
        for (const char* name : kHeaders) found = found || mime_starts_nocase(p + off, rem - off, name);
        if (found) break;
        while (off < bound && !mail_is_break(p[off])) ++off;
        ++off;
        while (off < bound && mail_is_break(p[off])) ++off;
    }
    // A header may open with fields of other names (or a Content-Type whose
    // value is folded) for longer than the window: its first line is then a
    // field line, and the header test reads on.
    return found || mime_field_line(p, rem) ? 1 : 0;
}
