// The first half of the scanner's test for a mail message (mime_probe.h):
// whether to ask the header-block test (mime_detect.cpp) about the bytes at a
// position.
#include "mail/mime/mime_probe.h"

#include <cstring>

#include "mail/squid/squid_probe.h"

namespace {

bool is_break(uint8_t c) { return c == '\r' || c == '\n'; }

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

// Case folds ASCII letters only.
bool starts_nocase(const uint8_t* p, uint64_t n, const char* text) {
    const uint64_t len = std::strlen(text);
    if (n < len) return false;
    for (uint64_t i = 0; i < len; ++i)
        if (fold(p[i]) != fold(static_cast<uint8_t>(text[i]))) return false;
    return true;
}

// The field names that make a line start a header, the longest 27 bytes.
const char* const kHeaders[] = {"Return-Path: ", "Received: ", "MIME-Version: ",
                                "Content-Type: ", "Content-Transfer-Encoding: ", "Date: ",
                                "From: ", "To: "};
constexpr uint64_t kLongestName = 27;

}  // namespace

int mime_header_lines_at(const uint8_t* p, uint64_t rem) {
    if (!p) return 0;
    // A mailbox's separator line, or a cache object, is not a message.
    if (starts_nocase(p, rem, "From ")) return 0;
    if (squid_detect(p, rem > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rem)) == 1) return 0;
    if (rem < kLongestName + 1) return 0;
    // Every comparison stays inside the window.
    const uint64_t bound = rem - kLongestName;
    uint64_t off = 0;
    bool found = false;
    while (off < bound && !found) {
        for (const char* name : kHeaders) found = found || starts_nocase(p + off, rem - off, name);
        if (found) break;
        while (off < bound && !is_break(p[off])) ++off;
        ++off;
        while (off < bound && is_break(p[off])) ++off;
    }
    // A header may open with fields of other names (or a Content-Type whose
    // value is folded) for longer than the window: its first line is then a
    // field line, and the header test reads on.
    return found || mime_field_line(p, rem) ? 1 : 0;
}
