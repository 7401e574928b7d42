// The scanner's tests for text containers whose rules are longer than a
// magic number: mailbox separators, Pegasus mailboxes, mail headers, XML data
// packages and Office 2003 XML documents. They run at offset 0 only, over the
// bytes read there. The rules about mail lines themselves belong to the mail
// readers (mbox_is_from_line, mbox_detect_html, mime_detect_header_at,
// squid_detect); these tests only decide when to ask them.
#include <cstring>

#include "core/detect.h"
#include "core/probes.h"
#include "core/type_filter.h"
#include "abi.h"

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

bool starts(const uint8_t* p, uint64_t n, const char* text) {
    const uint64_t len = std::strlen(text);
    return n >= len && std::memcmp(p, text, len) == 0;
}

// The first bytes of the window, zero-padded, for tests that look at fixed
// places near the start.
struct Head {
    uint8_t b[16] = {};
    Head(const uint8_t* p, uint64_t rem) { std::memcpy(b, p, rem < sizeof b ? rem : sizeof b); }
};

bool header_at(host_file_t* f, int64_t at, host_ctx_t* ctx) {
    return at >= 0 && mime_detect_header_at(f, static_cast<uint64_t>(at), ctx) != 0;
}

bool is_control(uint8_t c) { return (c >= 1 && c <= 31) || c == 127; }

// A Pegasus mailbox ends in 1A, perhaps followed by one line break.
bool ends_in_eof_mark(host_file_t* f, int64_t size, host_ctx_t* ctx) {
    uint8_t t[2];
    if (size < 2 || !arc_read_exact(f, size - 2, t, sizeof t, ctx)) return false;
    return t[0] == 0x1A || ((t[0] == '\r' || t[0] == '\n') && t[1] == 0x1A);
}

}  // namespace

int mbox_detect(const uint8_t* p, uint64_t rem, const arc_type_filter_t* filter) {
    if (!p || !filter) return 0;
    uint64_t j = 0;
    while (j < 10 && j < rem && is_break(p[j])) ++j;
    const uint8_t* q = p + j;
    const uint64_t left = rem - j;
    const Head h(q, left);
    if (h.b[0] == 'F' && h.b[4] == ' ' && mbox_is_from_line(q, left) == 1) {
        if (arc_filter_allows(filter, ARCTYPE_MBOX_EUDORA) && std::memcmp(h.b + 5, "???@???", 7) == 0)
            return ARCTYPE_MBOX_EUDORA;
        if (arc_filter_allows(filter, ARCTYPE_MBOX_NETSCAPE) && h.b[5] == '-') return ARCTYPE_MBOX_NETSCAPE;
        if (arc_filter_allows(filter, ARCTYPE_MBOX_IMAP) && (h.b[5] == '\n' || (h.b[5] == '\r' && h.b[6] == '\n')))
            return ARCTYPE_MBOX_IMAP;
        return ARCTYPE_MBOX;
    }
    if (rem >= 7 && starts(p, rem, "<html>") && mbox_detect_html(q, left) != 0) return ARCTYPE_MBOX;
    return 0;
}

int pegasus_detect(const uint8_t* p, uint64_t rem, host_file_t* f, int64_t at, int64_t file_size, host_ctx_t* ctx) {
    if (!p || !f || !ctx) return 0;
    // A header block at 128 behind a fixed-size record whose first 50 bytes
    // are text with a zero at 50; anything else must start with the 1A mark.
    uint64_t h = 128;
    if (rem >= 51) {
        bool control = p[50] != 0;
        for (int i = 0; i < 50 && !control; ++i) control = is_control(p[i]);
        if (control) {
            if (p[0] != 0x1A) return 0;
            h = 1;
        }
    }
    if (h + 13 >= rem) return 0;
    const uint8_t* s = p + h;
    const uint64_t n = rem - h;
    if (!starts_nocase(s, n, "Return-Path: ") && !starts_nocase(s, n, "Received: ") && !starts_nocase(s, n, "From: ") &&
        !starts_nocase(s, n, "X-Pop3-Rcpt: "))
        return 0;
    FilePositionKeep keep(f, ctx);  // the scanner's reads move the file's position
    if (!ends_in_eof_mark(f, file_size, ctx)) return 0;
    return header_at(f, at + static_cast<int64_t>(h), ctx) ? 1 : 0;
}

int mime_detect(const uint8_t* p, uint64_t rem, host_file_t* f, int64_t at, host_ctx_t* ctx) {
    if (!p || !f || !ctx) return 0;
    if (starts_nocase(p, rem, "From ")) return 0;
    if (squid_detect(p, rem > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rem)) == 1) return 0;
    if (rem < 28) return 0;
    static const char* const kHeaders[] = {"Return-Path: ", "Received: ",  "MIME-Version: ",
                                           "Content-Type: ", "Content-Transfer-Encoding: ", "Date: ",
                                           "From: ",        "To: "};
    // The longest name is 27 bytes: every comparison stays inside the window.
    const uint64_t bound = rem - 27;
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
    if (!found && !mime_field_line(p, rem)) return 0;
    FilePositionKeep keep(f, ctx);  // the scanner's reads move the file's position
    return header_at(f, at, ctx) ? 1 : 0;
}

int xdp_detect(const uint8_t* p, uint64_t rem) {
    if (!p) return 0;
    if (starts(p, rem, "<xdp:xdp ")) return 1;
    if (!starts(p, rem, "<?xml ") || rem - 6 < 3) return 0;
    // The root element's name is looked for in the first line only: from
    // behind "<?xml " to at most offset 55.
    const uint64_t last = (rem - 6 < 58 ? rem - 6 : 58) - 3;
    for (uint64_t k = 6; k <= last; ++k)
        if (std::memcmp(p + k, "xdp", 3) == 0) return 2;
    return 0;
}

int officexml_detect(const uint8_t* p, uint64_t rem) {
    if (!p || rem < 118 || !starts(p, rem, "<?xml")) return 0;
    // The processing instruction and then the program id, both starting in
    // the first 100 bytes (the longer one ends by byte 116).
    static const char kPi[] = "<?mso-application";
    static const char kProgId[] = "\"Word.Document\"";
    bool pi = false;
    for (uint64_t k = 0; k < 100; ++k) {
        if (!pi)
            pi = std::memcmp(p + k, kPi, sizeof kPi - 1) == 0;
        else if (std::memcmp(p + k, kProgId, sizeof kProgId - 1) == 0)
            return 1;
    }
    return 0;
}
