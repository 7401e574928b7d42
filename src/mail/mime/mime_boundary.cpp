// Finding delimiter lines. The file is read through the reader's window 32
// KiB at a time; a line start that those 32 KiB cut short is carried into
// the next stretch, so every line start is tested exactly once with its
// whole line in view.
#include "mail/mime/mime_boundary.h"
#include "mail/mail_text.h"

#include <cstring>

namespace {

constexpr uint64_t kWindow = 32768;
constexpr uint64_t kMaxBoundary = 32767;


}  // namespace

int mime_match_boundary(const uint8_t* p, uint64_t avail, const char* boundary) {
    if (!p || !boundary || avail < 2 || p[0] != '-' || p[1] != '-') return MIME_DELIM_NONE;
    const uint64_t blen = std::strlen(boundary);
    uint64_t i = 2;
    for (;;) {
        if (avail - i >= blen && std::memcmp(p + i, boundary, blen) == 0) break;
        if (avail - i >= 2 && p[i] == '-' && p[i + 1] == '-') {
            i += 2;
            continue;
        }
        return MIME_DELIM_NONE;
    }
    i += blen;
    auto at = [&](uint64_t k) -> uint8_t { return k < avail ? p[k] : 0; };
    // Transport padding: blanks that a delimiter line may carry before its
    // line break; the end of the bytes ends them.
    auto after_padding = [&](uint64_t k) {
        while (k < avail && (p[k] == ' ' || p[k] == '\t')) ++k;
        return k;
    };
    const uint8_t c = at(i);
    if (c == '\t' || c == '\n' || c == '\r') return MIME_DELIM_OPEN;
    if (c == '-' && at(i + 1) == '-') {
        const uint8_t d = at(i + 2);
        if (d == 0 || d == '\t' || d == '\n' || d == '\r') return MIME_DELIM_CLOSE;
        const uint64_t k = after_padding(i + 2);
        if (k > i + 2 && (at(k) == 0 || at(k) == '\n' || at(k) == '\r')) return MIME_DELIM_CLOSE;
        return MIME_DELIM_OTHER;
    }
    const uint64_t k = after_padding(i);
    if (k > i && (at(k) == '\n' || at(k) == '\r')) return MIME_DELIM_OPEN;
    return MIME_DELIM_OTHER;
}

int mime_find_boundary(MailInput* f, const char* boundary, int mode, uint64_t* at, uint64_t limit) {
    const uint64_t blen = std::strlen(boundary);
    if (blen >= kMaxBoundary) return 0;
    uint64_t base = f->pos;
    // The byte before the stretch: a search begins at a line start.
    uint8_t before = '\n';
    for (;;) {
        if (base >= limit) return 0;
        uint64_t n = 0;
        const uint8_t* buf = f->view(base, kWindow, &n);
        if (n == 0) return 0;
        const bool last = n < kWindow;
        uint64_t next = n;  // where the next window starts, relative to base
        for (uint64_t i = 0; i < n; ++i) {
            // Only a '-' can start a delimiter: memchr to the next one (a
            // base64 body has none, so a part's text passes at memchr's pace).
            const auto* hyphen = static_cast<const uint8_t*>(std::memchr(buf + i, '-', n - i));
            if (!hyphen) break;
            i = static_cast<uint64_t>(hyphen - buf);
            if (base + i >= limit) return 0;
            const uint8_t prev = i == 0 ? before : buf[i - 1];
            if (!mail_is_break(prev)) continue;
            uint64_t end = i;
            while (end < n && !mail_is_break(buf[end])) ++end;
            if (end == n && !last && i > 0) {
                // The line runs past the window: test it in the next one.
                next = i;
                break;
            }
            const int r = mime_match_boundary(buf + i, end - i + (end < n ? 1 : 0), boundary);
            if (r != MIME_DELIM_OPEN && r != MIME_DELIM_CLOSE) continue;
            const uint64_t hyphens = base + i;
            if (at) *at = hyphens;
            uint64_t pos = hyphens;
            if (mode == MIME_AFTER_LINE) {
                pos = base + end;
                if (end < n) {
                    const uint8_t b = buf[end];
                    ++pos;
                    if (end + 1 < n && mail_is_break(buf[end + 1]) && buf[end + 1] != b) ++pos;
                }
            } else if (mode == MIME_BEFORE_BREAK) {
                uint64_t got = 0;
                const uint8_t* two = hyphens >= 2 ? f->view(hyphens - 2, 2, &got) : nullptr;
                if (hyphens == 0) {
                    pos = 0;
                } else if (got == 2 && mail_is_break(two[0]) && mail_is_break(two[1]) && two[0] != two[1]) {
                    pos = hyphens - 2;
                } else {
                    pos = hyphens - 1;
                }
            }
            if (!f->seek(pos)) return 0;
            return r;
        }
        if (last && next == n) return 0;
        before = buf[next - 1];
        base += next;
    }
}
