#include "mail/base64/base64_text.h"
#include "mail/base64/base64_probe.h"

#include "codecs/base64.h"
#include "mail/mail_text.h"

namespace {

bool is_symbol(uint8_t c) { return b64_symbol_value(c) != B64_NOT_SYMBOL; }


// A short text passes when its symbols make whole groups and there are
// enough of them not to be a word by chance (92 symbols: 69 bytes).
bool enough_groups(uint64_t symbols) { return symbols >= 92 && symbols % 4 == 0; }

// Longest line (symbols and blanks) that still counts as base64 text.
constexpr uint64_t kMaxLine = 200;
constexpr uint64_t kMaxFirstLine = 76;

// Lines of equal length a file needs, by the length of its first line:
// common writers wrap at 52 to 76 symbols; shorter lines need more company.
uint32_t lines_required(uint64_t first) {
    if (first >= 52 && first <= 59) return 7;
    if (first >= 60 && first <= 67) return 6;
    if (first >= 68 && first <= 75) return 5;
    if (first == 76) return 4;
    return 23;
}

}  // namespace

int mime_is_base64_text(const uint8_t* p, uint64_t len, int mode) {
    if (!p) return 0;
    uint64_t i = 0, lead = 0;
    while (i < len && mail_is_break(p[i])) ++i, ++lead;

    uint64_t total = 0, line_symbols = 0, line_blanks = 0, first = 0;
    uint32_t breaks = 0, lines = 0, required = 0;
    for (; i < len; ++i) {
        const uint8_t c = p[i];
        if (c == '=') {
            uint64_t n = total + 1;
            if (i + 1 < len && p[i + 1] == '=') ++n;
            return enough_groups(n) ? 1 : 0;
        }
        if (is_symbol(c) || c == ' ') {
            if (c == ' ')
                ++line_blanks;
            else
                ++total, ++line_symbols;
            if (line_symbols + line_blanks > kMaxLine) return 0;
            // A file's first line is longer than any writer wraps at.
            if (mode != B64TEXT_LINE && lines == 0 && line_symbols > kMaxFirstLine) return 0;
            continue;
        }
        if (!mail_is_break(c)) return 0;
        // CR LF and LF CR are one line break.
        if (i + 1 < len && mail_is_break(p[i + 1]) && p[i + 1] != c) ++i;
        if (mode == B64TEXT_LINE) {
            if (++breaks == 2) return 1;
        } else if (lines == 0) {
            first = line_symbols;
            if (first >= 52 && first <= 76) {
                if (len >= 2 && p[0] == 'T' && p[1] == 'V') return 1;  // an encoded program
                required = lines_required(first);
                if (line_blanks + lead >= 10 - required) return 0;
            } else if (first >= 4 && first <= 51 && line_blanks == 0 && lead == 0) {
                required = lines_required(first);
            } else {
                return 0;
            }
            lines = 1;
        } else {
            if (line_symbols != first) return enough_groups(total) ? 1 : 0;
            if (++lines == required) return 1;
        }
        line_symbols = 0;
        line_blanks = 0;
    }
    return enough_groups(total) ? 1 : 0;
}

ProbeAnswer base64_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_answer(mime_is_base64_text(p, rem, B64TEXT_FILE) == 1);
}
