// The tests that tell a uuencoded block from text that merely says "begin":
// the block test over the text after the word, the scanner's position test
// and the stream probe the MIME reader uses.
#include <cstring>

#include "core/input.h"
#include "mail/base64/base64_text.h"
#include "mail/uue/uue.h"
#include "mail/uue/uue_probe.h"
#include "mail/mail_text.h"

namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

bool starts(const uint8_t* p, uint64_t n, const char* s) {
    uint64_t k = std::strlen(s);
    return n >= k && std::memcmp(p, s, k) == 0;
}

// Past the line at i and the line breaks after it.
uint64_t next_line(const uint8_t* p, uint64_t len, uint64_t i) {
    while (i < len && !mail_is_break(p[i])) ++i;
    while (i < len && mail_is_break(p[i])) ++i;
    return i;
}

// Classic data lines: the first decides between uu and xx; then up to three
// lines are held against their count characters.
int classic_lines_valid(const uint8_t* p, uint64_t len, uint64_t i) {
    if (i >= len) return 0;
    const uint8_t first = p[i];
    if (first < 33 || first > 94) {
        // xxencode: lowercase counts, and no blanks or high bytes on the line.
        if (first < 'a' || first > 'z') return 0;
        for (uint64_t j = i; j < len; ++j) {
            if (mail_is_break(p[j])) return 1;
            if (p[j] == ' ' || p[j] >= 129) return 0;
        }
        return 0;
    }
    int errors = 0, lines = 0;
    while (lines < 3 && i < len) {
        const uint8_t c = p[i];
        const uint64_t rest = len - i;
        if (starts(p + i, rest, "end")) break;
        if (starts(p + i, rest, "en")) {
            ++errors;
            ++lines;
        } else if (c == '`' || c == ' ') {
            // a count of 0 says nothing about the block
        } else if (c > 32 && c <= 96) {
            const uint64_t n = c - 32u;
            const uint64_t need = (n + 2) / 3 * 4 - 1;
            for (uint64_t k = 1; k <= need && i + k < len; ++k) {
                const uint8_t d = p[i + k];
                if (d < 32 || d > 96) {
                    ++errors;
                    break;
                }
            }
            ++lines;
        } else {
            ++errors;
            ++lines;
        }
        i = next_line(p, len, i);
    }
    return errors < 3 ? 1 : 0;
}

}  // namespace

int uue_is_valid_block(const uint8_t* p, uint64_t len) {
    if (!p || len < 3) return 0;  // null: uue_test calls it so
    uint64_t i = 0;
    bool base64 = false;
    if (len >= 7 && std::memcmp(p, "-base64", 7) == 0) {
        base64 = true;
        i = 7;
    }
    const uint64_t last = len - 1;
    while (i < last && uue_is_blank(p[i])) ++i;
    if (i >= last) return 0;
    if (is_digit(p[i])) {
        while (i < last && is_digit(p[i])) ++i;
        while (i < last && uue_is_blank(p[i])) ++i;
        if (i >= last) return 0;
    } else if (i < 2 || !uue_is_blank(p[i - 1]) || !uue_is_blank(p[i - 2])) {
        return 0;  // no mode: the name stands after two blanks
    }
    // The name runs to the line break; NUL and TAB pass as blanks inside it.
    while (i < last && !mail_is_break(p[i]) && (p[i] >= 32 || uue_is_blank(p[i]))) ++i;
    if (i >= last) return 0;
    while (i < last && mail_is_break(p[i])) ++i;
    if (i >= last) return 0;
    if (starts(p + i, len - i, "end")) i = next_line(p, len, i);
    if (base64) {
        const uint64_t rest = len - i;
        return mime_is_base64_text(p + i, rest, B64TEXT_LINE);
    }
    return classic_lines_valid(p, len, i);
}

ProbeAnswer uue_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem <= 5) return ProbeAnswer::NeedMore;
    const uint64_t bound = rem - 5 < UUE_BEGIN_SPAN ? rem - 5 : UUE_BEGIN_SPAN;
    for (uint64_t k = 0; k < bound; ++k) {
        if (p[k] != 'b' || (k > 0 && !mail_is_break(p[k - 1])) || std::memcmp(p + k, "begin", 5) != 0) continue;
        if (uue_is_valid_block(p + k + 5, rem - k - 5) == 1) return ProbeAnswer::Yes;
        k += 5;  // the loop's step makes it k + 6
    }
    return ProbeAnswer::No;
}

int uue_probe_stream(host_file_t* f, uint64_t at, host_ctx_t* ctx) {
    uint8_t buf[UUE_PROBE_BYTES];
    const uint64_t n = arc_read_at(f, at, buf, sizeof buf, ctx);
    if (n < 5) return 0;
    for (int k = 0; k < 5; ++k)
        if ((buf[k] | 0x20) != "begin"[k]) return 0;
    return uue_is_valid_block(buf + 5, n - 5);
}
