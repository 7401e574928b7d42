// A header block's used fields normalised, in one pass: folded lines
// joined, comments dropped (outside names), a boundary's value cut at its
// end, so that the values are read from plain lines.
#include "mail/mail_text.h"
#include "mail/mime/mime_parse.h"

namespace {

bool is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Normalises a header block: folded lines joined, comments dropped (outside
// names), a boundary's value cut at its end. One pass over the block, its
// output never longer than its input.
class Normaliser {
public:
    Normaliser(const uint8_t* in, uint64_t len, uint8_t* out) : in_(in), len_(len), out_(out) {}

    // Answers the length written to out (room for len bytes).
    uint64_t run() {
        bool line_start = true, content = false;
        while (i_ < len_) {
            const uint8_t c = in_[i_];
            if (line_start) {
                if (c == 'C' || c == 'c') content = true;
                else if (is_letter(c)) content = false;
                if ((c == ' ' || c == '\t') && i_ > 0) join_folded();
            }
            if (c == '(' && (line_start || content)) {
                skip_comment();
                line_start = false;
                continue;
            }
            if (content && c == 'n' && len_ - i_ >= 4 && std::memcmp(in_ + i_, "name", 4) == 0) {
                copy_name();
                line_start = false;
                continue;
            }
            out_[o_++] = c;
            ++i_;
            line_start = mail_is_break(c);
            if (content && ends_in_boundary() && copy_boundary()) line_start = false;
        }
        return o_;
    }

private:
    void skip_comment() {
        int depth = 0;
        while (i_ < len_) {
            const uint8_t c = in_[i_++];
            if (c == '(') ++depth;
            else if (c == ')' && --depth == 0) return;
        }
    }

    bool ends_in_boundary() const { return o_ >= 8 && mime_equal_nocase(out_ + o_ - 8, "boundary", 8); }

    // A folded line continues the previous one when it holds more than
    // blanks: the line break before it goes.
    void join_folded() {
        uint64_t k = i_;
        while (k < len_ && (in_[k] == ' ' || in_[k] == '\t')) ++k;
        if (k < len_ && !mail_is_break(in_[k]))
            while (o_ > 0 && mail_is_break(out_[o_ - 1])) --o_;
    }

    // A name and its value are copied as written, so parentheses in a
    // quoted name survive.
    void copy_name() {
        std::memcpy(out_ + o_, "name", 4);
        o_ += 4;
        i_ += 4;
        while (i_ < len_ && in_[i_] != '=' && in_[i_] != ';' && !mail_is_break(in_[i_])) out_[o_++] = in_[i_++];
        if (i_ >= len_ || in_[i_] != '=') return;
        out_[o_++] = in_[i_++];
        while (i_ < len_ && (in_[i_] == ' ' || in_[i_] == '\t')) out_[o_++] = in_[i_++];
        if (i_ >= len_ || in_[i_] != '"') return;
        out_[o_++] = in_[i_++];
        while (i_ < len_ && in_[i_] != '"' && !mail_is_break(in_[i_])) {
            // A quoted pair: the backslash and the byte it quotes.
            if (in_[i_] == '\\' && i_ + 1 < len_ && !mail_is_break(in_[i_ + 1])) out_[o_++] = in_[i_++];
            out_[o_++] = in_[i_++];
        }
        if (i_ < len_ && in_[i_] == '"') out_[o_++] = in_[i_++];
    }

    // After "boundary": its sections ("*", "*0*": an RFC 2231 boundary,
    // kept), "=", then the value without the blanks, line breaks and
    // comments before it or a comment after it. false when no "=" follows.
    bool copy_boundary() {
        uint64_t k = i_;
        bool sections = true;
        while (k < len_ && in_[k] != '=' && !mail_is_break(in_[k])) {
            if (in_[k] != '*' && !(in_[k] >= '0' && in_[k] <= '9')) sections = false;
            ++k;
        }
        if (k >= len_ || in_[k] != '=') return false;
        if (sections)
            while (i_ < k) out_[o_++] = in_[i_++];
        i_ = k;
        out_[o_++] = in_[i_++];
        for (;;) {
            if (i_ < len_ && (in_[i_] == '\t' || in_[i_] == ' ' || mail_is_break(in_[i_]))) {
                ++i_;
            } else if (i_ < len_ && in_[i_] == '(') {
                skip_comment();
            } else {
                break;
            }
        }
        const uint64_t value = o_;
        while (i_ < len_ && in_[i_] != 0 && !mail_is_break(in_[i_]) && in_[i_] != ';') out_[o_++] = in_[i_++];
        drop_closing_comment(value);
        return true;
    }

    // A comment at the end of the value written from value on goes too.
    void drop_closing_comment(uint64_t value) {
        uint64_t e = o_;
        while (e > value && (out_[e - 1] == ' ' || out_[e - 1] == '\t')) --e;
        if (e <= value || out_[e - 1] != ')') return;
        int depth = 0;
        uint64_t k = e;
        while (k > value) {
            --k;
            if (out_[k] == ')') ++depth;
            else if (out_[k] == '(' && --depth == 0) break;
        }
        if (depth == 0 && out_[k] == '(') {
            while (k > value && (out_[k - 1] == ' ' || out_[k - 1] == '\t')) --k;
            o_ = k;
        }
    }

    const uint8_t* in_;
    uint64_t len_;
    uint8_t* out_;
    uint64_t i_ = 0, o_ = 0;
};

}  // namespace

uint64_t mime_normalise(const uint8_t* in, uint64_t len, uint8_t* out) { return Normaliser(in, len, out).run(); }
