// The header-block test. It scores the field names that stand at line starts
// ("Content-Type: " counts most, "Received: " little) and accepts at a line
// end once the score passes 2. A name counts with its value folded onto the
// next line too ("Content-Type:" and a line break, then a blank). While
// every line so far is a header field (or a field's continuation line) the
// test reads on however far the fields run: a header may open with
// thousands of lines of fields that score nothing (References, Received). Look-alikes that also write "Name: value"
// lines (HTTP-like test scripts, SIP, RCS logs, registry dumps, "STRUCTURE,"
// tables) are recognised by their own field names and rejected.
#include "mail/mime/mime_headers.h"
#include "mail/mail_text.h"

#include <cstring>

namespace {

constexpr uint64_t kWindow = 2048;
// The window moves when the scan comes this close to its end.
constexpr uint64_t kMoveMargin = 27;
// A block that has not been decided 16 KiB into the file is none, unless
// all of it so far is header fields.
constexpr uint64_t kMaxTravel = 16384;

enum Seen : uint32_t {
    kContentType = 1u << 0,
    kContentLanguage = 1u << 1,
    kCallId = 1u << 2,
    kCSeq = 1u << 3,
    kHeader = 1u << 4,
    kValue = 1u << 5,
    kSection = 1u << 6,
    kUri = 1u << 7,
    kBody = 1u << 8,
    kRcs = 1u << 9,
    kFile = 1u << 10,
    kExpect = 1u << 11,
    kStructure = 1u << 12,
    kDate = 1u << 13,
    kFrom = 1u << 14,
    kTo = 1u << 15,
};

enum class Effect { ContentType, Score3, Score2, Score1, Once, LookAlike, Structure };

struct Name {
    const char* text;
    Effect effect;
    uint32_t flag;
};

// Per first letter, in the order they are tried.
constexpr Name kNamesC[] = {
    {"Content-Type: ", Effect::ContentType, kContentType},
    {"Content-language: ", Effect::LookAlike, kContentLanguage},
    {"Content-Transfer-Encoding: ", Effect::Score3, 0},
    {"Call-ID: ", Effect::LookAlike, kCallId},
    {"CSeq: ", Effect::LookAlike, kCSeq},
};
constexpr Name kNamesM[] = {{"MIME-Version: ", Effect::Score2, 0}, {"Message-Id: ", Effect::Score2, 0}};
constexpr Name kNamesR[] = {
    {"Received: ", Effect::Score1, 0},
    {"Received-SPF: ", Effect::Score1, 0},
    {"Return-Path: ", Effect::Score1, 0},
    {"RCS file: ", Effect::LookAlike, kRcs},
};
constexpr Name kNamesS[] = {
    {"Subject: ", Effect::Score1, 0},
    {"Section: ", Effect::LookAlike, kSection},
    {"STRUCTURE,", Effect::Structure, kStructure},
};
constexpr Name kNamesD[] = {{"Date: ", Effect::Once, kDate}};
constexpr Name kNamesF[] = {{"From: ", Effect::Once, kFrom}};
constexpr Name kNamesT[] = {{"To: ", Effect::Once, kTo}};
constexpr Name kNamesH[] = {{"Header: ", Effect::LookAlike, kHeader}};
constexpr Name kNamesV[] = {{"Value: ", Effect::LookAlike, kValue}};
constexpr Name kNamesU[] = {{"URI: ", Effect::LookAlike, kUri}};
constexpr Name kNamesB[] = {{"Body:", Effect::LookAlike, kBody}};
// "--FILE--: " is matched on its first 7 bytes, "--EXPECT--: " on its first 10.
constexpr Name kNamesDash[] = {{"--FILE-", Effect::LookAlike, kFile}, {"--EXPECT--", Effect::LookAlike, kExpect}};

struct NameList {
    const Name* names;
    uint32_t count;
};

template <uint32_t N>
constexpr NameList list_of(const Name (&a)[N]) {
    return {a, N};
}

NameList names_for(uint8_t first) {
    if (first >= 'a' && first <= 'z') first = static_cast<uint8_t>(first - 32);
    switch (first) {
        case 'C': return list_of(kNamesC);
        case 'M': return list_of(kNamesM);
        case 'R': return list_of(kNamesR);
        case 'S': return list_of(kNamesS);
        case 'D': return list_of(kNamesD);
        case 'F': return list_of(kNamesF);
        case 'T': return list_of(kNamesT);
        case 'H': return list_of(kNamesH);
        case 'V': return list_of(kNamesV);
        case 'U': return list_of(kNamesU);
        case 'B': return list_of(kNamesB);
        case '-': return list_of(kNamesDash);
        default: return {nullptr, 0};
    }
}


bool all(uint32_t seen, uint32_t flags) { return (seen & flags) == flags; }

// The verdict at a line end: 1 accept, 0 reject, -1 go on. crlf_empty: the
// run of line breaks there holds an empty line of CR LF breaks (a line of a
// TAB only is a folded line of nothing, no empty line).
int verdict_at_line_end(uint32_t seen, uint32_t score, bool crlf_empty) {
    const bool ct = seen & kContentType;
    if (ct && (seen & kUri)) return 0;
    if (all(seen, kHeader | kValue | kSection)) return 0;
    if (ct && all(seen, kBody | kContentLanguage)) return 0;
    if (ct && all(seen, kFile | kExpect)) return 0;
    if (!ct && all(seen, kCallId | kCSeq)) return 0;
    if (seen & (kRcs | kStructure)) return 0;
    if (score > 2) return 1;
    if (crlf_empty) return 0;
    return -1;
}

// Only digits and commas from p to the line break or the end.
bool digits_and_commas(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n && !mail_is_break(p[i]); ++i)
        if (!((p[i] >= '0' && p[i] <= '9') || p[i] == ',')) return false;
    return true;
}

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

// The blanks that RFC 5322's obsolete syntax allows between a field's name
// and its ':' ("Subject  : hi", as RFC 2822 shows it), from i: where they
// end.
uint64_t past_blanks(const uint8_t* p, uint64_t n, uint64_t i) {
    while (i < n && is_blank(p[i])) ++i;
    return i;
}

// A field line: a name of printable bytes, a ':' (blanks may stand before
// it) and a blank or the line's end. The end of the bytes before the ':'
// leaves it undecided: true.
bool field_shaped(const uint8_t* p, uint64_t n) {
    uint64_t i = 0;
    while (i < n && p[i] > 32 && p[i] < 127 && p[i] != ':') ++i;
    if (i == 0 && i < n) return false;
    i = past_blanks(p, n, i);
    if (i == n) return true;
    if (p[i] != ':') return false;
    return i + 1 == n || is_blank(p[i + 1]) || mail_is_break(p[i + 1]);
}

// The name (ending in ": ") at p, blanks before its ':' too, or its value
// folded onto the next line (":", a line break, a blank): the bytes to
// pass, 0 for no match.
uint64_t name_at(const uint8_t* p, uint64_t n, const char* name) {
    const uint64_t len = std::strlen(name);
    // The name and at least one more byte must be in the window.
    if (n <= len) return 0;
    if (mime_equal_nocase(p, name, len)) return len;
    const uint64_t word = len - 2;
    if (name[len - 1] == ' ' && name[len - 2] == ':' && is_blank(p[word]) && mime_equal_nocase(p, name, word)) {
        const uint64_t k = past_blanks(p, n, word);
        if (k + 1 < n && p[k] == ':' && is_blank(p[k + 1])) return k + 2;
    }
    if (name[len - 1] != ' ' || name[len - 2] != ':' || !mime_equal_nocase(p, name, len - 1)) return 0;
    uint64_t k = len - 1;
    if (p[k] == '\t') return len;
    if (!mail_is_break(p[k])) return 0;
    ++k;
    if (k < n && mail_is_break(p[k]) && p[k] != p[k - 1]) ++k;
    return k < n && (p[k] == ' ' || p[k] == '\t') ? len - 1 : 0;
}

}  // namespace

bool mime_equal_nocase(const void* p, const char* s, uint64_t n) {
    const auto* a = static_cast<const uint8_t*>(p);
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t x = a[i], y = static_cast<uint8_t>(s[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

int mime_field_line(const uint8_t* p, uint64_t len) {
    if (!p || len == 0) return 0;
    // Undecided at the end of the bytes is no field here: the caller has the
    // whole line.
    uint64_t i = 0;
    while (i < len && p[i] > 32 && p[i] < 127 && p[i] != ':') ++i;
    return i < len && field_shaped(p, len) ? 1 : 0;
}

FileProbeAnswer mime_detect(host_file_t* f, uint64_t at, host_ctx_t* ctx) {
    if (!f || !ctx) return FileProbeAnswer::No;
    MailInput in(f, 0, false, ctx, at, kWindow);
    return file_probe_answer(mime_detect_header_in(&in, at) == 1);
}

int mime_detect_header_in(MailInput* in, uint64_t start) {
    if (!in || start > static_cast<uint64_t>(INT64_MAX)) return 0;
    uint64_t base = start;
    uint64_t n = 0;
    const uint8_t* buf = in->view(base, kWindow, &n);
    bool full = n == kWindow;
    uint64_t i = 0;
    while (i < n && (buf[i] == '\t' || buf[i] == '\n' || buf[i] == '\r' || buf[i] == ' ')) ++i;
    if (i >= n) return 0;

    uint32_t score = 0, seen = 0;
    bool line_start = true, fields_only = true, folded = false;
    for (;;) {
        if ((score > 0 || fields_only) && full && n - i < kMoveMargin && i > 0) {
            base += i;
            if (base - start > kMaxTravel && !fields_only) return 0;
            buf = in->view(base, kWindow, &n);
            full = n == kWindow;
            i = 0;
        }
        if (i >= n) return 0;
        const uint8_t c = buf[i];
        if (mail_is_break(c)) {
            uint32_t lfs = 0, crs = 0;  // since the run's last TAB
            bool crlf_empty = false;
            uint8_t last = 0;
            while (i < n && (mail_is_break(buf[i]) || buf[i] == '\t')) {
                if (buf[i] == '\t') {
                    crlf_empty = crlf_empty || (lfs >= 2 && crs >= 2);
                    lfs = crs = 0;
                }
                lfs += buf[i] == '\n';
                crs += buf[i] == '\r';
                last = buf[i++];
            }
            crlf_empty = crlf_empty || (lfs >= 2 && crs >= 2);
            const int v = verdict_at_line_end(seen, score, crlf_empty);
            if (v >= 0) return v;
            line_start = true;
            folded = last == '\t' || (i < n && buf[i] == ' ');
            continue;
        }
        if (line_start) {
            line_start = false;
            if (!folded && !field_shaped(buf + i, n - i)) fields_only = false;
            const NameList list = names_for(c);
            for (uint32_t k = 0; k < list.count; ++k) {
                const Name& nm = list.names[k];
                const uint64_t len = name_at(buf + i, n - i, nm.text);
                if (len == 0) continue;
                switch (nm.effect) {
                    case Effect::ContentType:
                        score += (seen & kContentLanguage) ? 1 : 3;
                        break;
                    case Effect::Score3: score += 3; break;
                    case Effect::Score2: score += 2; break;
                    case Effect::Score1: score += 1; break;
                    case Effect::Once:
                        if (!(seen & nm.flag)) score += 1;
                        break;
                    case Effect::LookAlike:
                        // A content language after a content type weighs
                        // against it; the score stops at 0 rather than wrap.
                        if (nm.flag == kContentLanguage && (seen & kContentType) && score < 2)
                            score = score >= 2 ? score - 2 : 0;
                        break;
                    case Effect::Structure:
                        if (!digits_and_commas(buf + i + len, n - i - len)) continue;
                        break;
                }
                seen |= nm.flag;
                i += len;
                break;
            }
        }
        while (i < n && !mail_is_break(buf[i])) ++i;
    }
}
