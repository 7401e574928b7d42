// Lexical primitives over the window: white space and comments, characters
// with their #xx escapes, names, integers and object headers. Each takes an
// in/out offset; ARCERR_BAD_DATA is a syntax error, ARCERR_READ the end of
// the data.
#include "documents/pdf/pdf_lexer.h"

// Turns bytes of PDF text into characters, names, integers and object references, fetching each
// byte through pdf_byte so a token may straddle two window positions. The functions keep no state
// between calls: the caller's offset is the only cursor, and each picks up where the last one left
// it. Names are built from the escape reader, which relies on the hex digit values, and references
// from two number reads with separators between them. Delimiters are mostly left unread for the
// next call.
int pdf_hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The offset moves only on success, by one byte or by three for an escape: "#41" gives 4 * 16 + 1
// = 65, the letter A.
int pdf_read_char(pdf_input_t* in, uint64_t* off, uint8_t* c) {
    int rc = pdf_byte(in, *off, c);
    if (rc) return rc;
    if (*c != '#') {
        ++*off;
        return ARCERR_OK;
    }
    uint8_t h, l;
    if (pdf_byte(in, *off + 1, &h) || pdf_byte(in, *off + 2, &l)) return ARCERR_BAD_DATA;
    int hv = pdf_hex_value(h), lv = pdf_hex_value(l);
    if (hv < 0 || lv < 0) return ARCERR_BAD_DATA;
    *c = static_cast<uint8_t>(hv * 16 + lv);
    *off += 3;
    return ARCERR_OK;
}

// Success means the offset stands on a byte that is neither white space nor part of a comment. The
// line end closing a comment is left to the next round, which skips it as white space.
int pdf_skip_space(pdf_input_t* in, uint64_t* off) {
    for (;;) {
        uint8_t c;
        int rc = pdf_byte(in, *off, &c);
        if (rc) return rc;
        if (pdf_is_white(c)) {
            ++*off;
        } else if (c == '%') {
            do {
                ++*off;
                rc = pdf_byte(in, *off, &c);
                if (rc) return rc;
            } while (c != 13 && c != 10);
        } else {
            return ARCERR_OK;
        }
    }
}

int pdf_skip_line(pdf_input_t* in, uint64_t* off) {
    for (;;) {
        uint8_t c;
        int rc = pdf_byte(in, *off, &c);
        if (rc) return rc;
        if (c == 13 || c == 10) break;
        ++*off;
    }
    // The line end itself goes here, along with blank lines and comments after it, so the offset
    // lands on the next token.
    return pdf_skip_space(in, off);
}

int pdf_skip_token(pdf_input_t* in, uint64_t* off) {
    // Reads past the token and leaves the offset on the delimiter that ends
    // it; a token that is itself a delimiter is passed over.
    uint8_t c;
    int rc = pdf_byte(in, *off, &c);
    if (rc) return rc;
    if (pdf_is_delim(c)) {
        ++*off;
        return ARCERR_OK;
    }
    for (;;) {
        ++*off;
        rc = pdf_byte(in, *off, &c);
        // The end of the data closes a token already begun; only a missing first byte is reported
        // as ARCERR_READ.
        if (rc) return rc == ARCERR_READ ? ARCERR_OK : rc;
        if (pdf_is_delim(c)) return ARCERR_OK;
    }
}

int pdf_read_name(pdf_input_t* in, uint64_t* off, char name[128]) {
    uint8_t c;
    int rc = pdf_byte(in, *off, &c);
    if (rc) return rc;
    if (c != '/') return ARCERR_BAD_DATA;
    ++*off;
    uint32_t n = 0;
    for (;;) {
        uint8_t raw;
        if (pdf_byte(in, *off, &raw)) break;  // the name ends at the end of the data
        // The test is on the raw byte, before unescaping, so "#20" puts a space into the name
        // where a plain space would end it.
        if (pdf_is_delim(raw)) break;
        rc = pdf_read_char(in, off, &c);
        if (rc) return ARCERR_BAD_DATA;
        // One place stays free for the closing zero: 127 characters fit, and a longer name is
        // refused rather than cut.
        if (n >= PDF_NAME_MAX - 1) return ARCERR_BAD_DATA;
        name[n++] = static_cast<char>(c);
    }
    name[n] = 0;
    return ARCERR_OK;
}

int pdf_read_int(pdf_input_t* in, uint64_t* off, uint32_t* v, bool* negative) {
    uint8_t c;
    int rc = pdf_byte(in, *off, &c);
    if (rc) return rc;
    bool neg = false;
    if (c == '+' || c == '-') {
        neg = c == '-';
        ++*off;
    }
    uint64_t mag = 0;
    uint32_t digits = 0;
    for (;;) {
        if (pdf_byte(in, *off, &c)) break;
        if (pdf_is_delim(c)) break;
        // Digits must run up to a delimiter or the end of the data, so "12.5" fails at the point.
        if (!pdf_is_digit(c)) return ARCERR_BAD_DATA;
        mag = mag * 10 + (c - '0');
        // Checked after each digit, which also keeps the 64-bit sum from overflowing.
        if (mag > 0xFFFFFFFFull) return ARCERR_BAD_DATA;
        ++digits;
        ++*off;
    }
    if (!digits) return ARCERR_BAD_DATA;
    // Negative values are stored in two's complement: "-5" becomes 0xFFFFFFFB.
    uint32_t m = static_cast<uint32_t>(mag);
    *v = neg ? 0u - m : m;
    if (negative) *negative = neg;
    return ARCERR_OK;
}

namespace {

// White space and comments between the numbers of a reference; a comment
// must end in CR or LF.
int skip_ref_space(pdf_input_t* in, uint64_t* off, bool* any) {
    *any = false;
    for (;;) {
        uint8_t c;
        if (pdf_byte(in, *off, &c)) return ARCERR_BAD_DATA;
        if (pdf_is_white(c)) {
            ++*off;
            *any = true;
        } else if (c == '%') {
            do {
                ++*off;
                if (pdf_byte(in, *off, &c)) return ARCERR_BAD_DATA;
            } while (c != 13 && c != 10);
            *any = true;
        } else {
            return ARCERR_OK;
        }
    }
}

// Stops at the first non-digit without judging it; the caller checks what follows.
int read_uint31(pdf_input_t* in, uint64_t* off, uint64_t* v) {
    uint8_t c;
    uint64_t x = 0;
    uint32_t digits = 0;
    while (!pdf_byte(in, *off, &c) && pdf_is_digit(c)) {
        x = x * 10 + (c - '0');
        if (x >= (1ull << 31)) return ARCERR_BAD_DATA;
        ++digits;
        ++*off;
    }
    if (!digits) return ARCERR_BAD_DATA;
    *v = x;
    return ARCERR_OK;
}

}  // namespace

// Works on a copy of the offset, so on failure *off and *ref are unchanged and the caller can read
// the same bytes as something else.
int pdf_read_obj_ref(pdf_input_t* in, uint64_t* off, pdf_ref_t* ref, bool* is_obj) {
    uint64_t o = *off;
    uint64_t num, gen;
    bool any;
    if (read_uint31(in, &o, &num) || skip_ref_space(in, &o, &any) || !any) return ARCERR_BAD_DATA;
    // The separator is required here too: "12 0 R" passes, "12 0R" does not.
    if (read_uint31(in, &o, &gen) || skip_ref_space(in, &o, &any) || !any) return ARCERR_BAD_DATA;
    uint8_t c;
    if (pdf_byte(in, o, &c)) return ARCERR_BAD_DATA;
    bool obj = false;
    if (c == 'R') {
        ++o;
    } else if (c == 'o') {
        uint8_t b, j;
        if (pdf_byte(in, o + 1, &b) || pdf_byte(in, o + 2, &j) || b != 'b' || j != 'j') return ARCERR_BAD_DATA;
        o += 3;
        obj = true;
    } else {
        return ARCERR_BAD_DATA;
    }
    ref->num = num;
    ref->gen = static_cast<uint16_t>(gen);
    if (is_obj) *is_obj = obj;
    *off = o;
    return ARCERR_OK;
}
