// Separator lines. The classic one is "From sender date":
//
//   From someone@example.org Mon Jan  1 12:00:00 2024
//   From ???@??? Mon Jan 01 12:00:00 2024          (Eudora)
//   From - Mon, 01 Jan 2024 12:00:00               (Netscape/Mozilla)
//   From                                           (IMAP caches: nothing after it)
//   From someone@example.org Sat, 1 Jan 2000 10:00:00 +0000
//   From someone@example.org 1 Jan 2000 10:00:00 +0000
//                                                  (older KMail: the message's
//                                                  own Date field, RFC 2822,
//                                                  whose weekday is optional)
//
// A "From " line in a message body is no separator unless a date follows
// the sender.
#include <cstring>

#include "mail/mbox/mbox.h"
#include "mail/mail_text.h"
#include "mail/mime/mime_headers.h"

int mbox_from_at(const uint8_t* p, uint64_t rem) { return rem >= 5 && std::memcmp(p, "From ", 5) == 0; }

namespace {

// The letters that begin the host name of the base element in an
// HTML-wrapped mailbox's head.
constexpr char kHtmlBaseHost[2] = {'m', 'a'};

bool is_ws(uint8_t c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }
bool is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// "Mon Jan  1 12:" (weekday, month, then digits and blanks up to a ':').
// -1: a line break where the month should start ends the whole test.
int date_at(const uint8_t* p, uint64_t len, uint64_t i) {
    if (len - i < 3 || !is_letter(p[i]) || !is_letter(p[i + 1]) || !is_letter(p[i + 2])) return 0;
    i += 3;
    const uint64_t gap = i;
    while (i < len && (p[i] == ' ' || p[i] == '\t' || p[i] == ',')) ++i;
    if (i < len && mail_is_break(p[i])) return -1;
    if (i == gap || len - i < 3 || !is_letter(p[i]) || !is_letter(p[i + 1]) || !is_letter(p[i + 2])) return 0;
    i += 3;
    if (i >= len || (p[i] != ' ' && p[i] != '\t')) return 0;
    while (i < len && (p[i] == ' ' || p[i] == '\t')) ++i;
    while (i < len && (is_digit(p[i]) || p[i] == ' ' || p[i] == '\t')) ++i;
    return i < len && p[i] == ':' ? 1 : 0;
}

bool blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Whether the three letters at p are one of the names, in any case.
bool named(const uint8_t* p, const char* const* names, int count) {
    for (int k = 0; k < count; ++k)
        if (mime_equal_nocase(reinterpret_cast<const char*>(p), names[k], 3)) return true;
    return false;
}

// Digits from i on, at least lo and at most hi of them: their count, or 0.
uint64_t digits_at(const uint8_t* p, uint64_t len, uint64_t i, uint64_t lo, uint64_t hi) {
    uint64_t k = 0;
    while (i + k < len && k <= hi && is_digit(p[i + k])) ++k;
    return k >= lo && k <= hi ? k : 0;
}

// "Sat, 1 Jan 2000 10:00" (RFC 2822: weekday, comma, day, month, year, hours
// and minutes), as a Date field writes it; the weekday and its comma are
// optional there ("1 Jan 2000 10:00"). The weekday and the month must be
// ones: a sentence may well hold a word, a comma and a number.
bool rfc2822_date_at(const uint8_t* p, uint64_t len, uint64_t i) {
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (len - i >= 4 && named(p + i, kDays, 7) && p[i + 3] == ',') {
        i += 4;
        while (i < len && blank(p[i])) ++i;
    }
    uint64_t k = digits_at(p, len, i, 1, 2);  // the day
    if (!k) return false;
    i += k;
    if (i >= len || !blank(p[i])) return false;
    while (i < len && blank(p[i])) ++i;
    if (len - i < 3 || !named(p + i, kMonths, 12)) return false;
    i += 3;
    if (i >= len || !blank(p[i])) return false;
    while (i < len && blank(p[i])) ++i;
    k = digits_at(p, len, i, 2, 4);  // the year; RFC 822 wrote two digits
    if (!k) return false;
    i += k;
    if (i >= len || !blank(p[i])) return false;
    while (i < len && blank(p[i])) ++i;
    return digits_at(p, len, i, 2, 2) && len - i > 4 && p[i + 2] == ':' && digits_at(p, len, i + 3, 2, 2);
}

bool full_form(const uint8_t* p, uint64_t len) {
    if (len < 29 || !mbox_from_at(p, len)) return false;
    uint64_t i = 5;
    while (i < len && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (i >= len || is_ws(p[i])) return false;
    for (;;) {
        while (i < len && !is_ws(p[i])) ++i;  // the current word
        while (i < len && (p[i] == ' ' || p[i] == '\t')) ++i;
        if (i >= len || is_ws(p[i])) return false;  // a line break
        if (len - i <= 3) return false;
        if (rfc2822_date_at(p, len, i)) return true;
        const int d = date_at(p, len, i);
        if (d == 1) return true;
        if (d < 0) return false;
    }
}

bool bare_form(const uint8_t* p, uint64_t len) {
    if (len < 6 || !mbox_from_at(p, len)) return false;
    return p[5] == '\n' || (p[5] == '\r' && len >= 7 && p[6] == '\n');
}

bool skip_space(const uint8_t* p, uint64_t len, uint64_t* i) {
    bool any = false;
    while (*i < len && (p[*i] == '\n' || p[*i] == '\r' || p[*i] == ' ')) {
        ++*i;
        any = true;
    }
    return any;
}

bool take(const uint8_t* p, uint64_t len, uint64_t* i, const char* s) {
    const uint64_t n = std::strlen(s);
    if (len - *i < n || std::memcmp(p + *i, s, n) != 0) return false;
    *i += n;
    return true;
}

}  // namespace

int mbox_is_mozilla_line(const uint8_t* p, uint64_t len) {
    if (!p || len < 36 || std::memcmp(p, "From - ", 7) != 0) return 0;
    const uint8_t* q = p + 7;
    auto letters = [&](int k) { return is_letter(q[k]) && is_letter(q[k + 1]) && is_letter(q[k + 2]); };
    auto digits = [&](int k, int n) {
        for (int j = 0; j < n; ++j)
            if (!is_digit(q[k + j])) return false;
        return true;
    };
    // "Mon, 01 Jan 2024 12:00:00 "
    return letters(0) && q[3] == ',' && is_ws(q[4]) && digits(5, 2) && is_ws(q[7]) && letters(8) && is_ws(q[11]) &&
                   digits(12, 4) && is_ws(q[16]) && digits(17, 2) && q[19] == ':' && digits(20, 2) && q[22] == ':' &&
                   digits(23, 2) && is_ws(q[25])
               ? 1
               : 0;
}

int mbox_is_from_line(const uint8_t* p, uint64_t len) {
    if (!p) return 0;
    if (full_form(p, len)) return 1;
    if (bare_form(p, len)) return 1;
    return mbox_is_mozilla_line(p, len);
}

uint64_t mbox_detect_html(const uint8_t* p, uint64_t len) {
    if (!p || len < 7) return 0;
    uint64_t i = 0;
    if (!take(p, len, &i, "<html>")) return 0;
    skip_space(p, len, &i);
    if (!take(p, len, &i, "<head>")) return 0;
    skip_space(p, len, &i);
    if (!take(p, len, &i, "<title>")) return 0;
    while (i < len && p[i] != '<') {
        if (mail_is_break(p[i])) return 0;
        ++i;
    }
    if (!take(p, len, &i, "</title>")) return 0;
    skip_space(p, len, &i);
    if (!take(p, len, &i, "<base href=\"https://")) return 0;
    if (len - i < 2 || p[i] != kHtmlBaseHost[0] || p[i + 1] != kHtmlBaseHost[1]) return 0;
    i += 2;
    for (; i < len; ++i) {
        if (p[i] != 'F' || !mail_is_break(p[i - 1])) continue;
        if (mbox_is_from_line(p + i, len - i)) return i;
    }
    return 0;
}
