// The parser's driver: creation, the document's start (encoding detection and
// the XML declaration), text and references, the pull-mode step, finishing,
// and error recording. The constructs after '<' are in xml_markup.cpp.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "util/utf8.h"
#include "util/xml/xml_parser_internal.h"

namespace {

// The error code is the index, so the order here must follow the XMLERR_ values, and
// xml_parser_set_error holds the matching bound of 25. It passes these texts to snprintf with two
// string arguments, so an entry may use at most two %s and no other conversion.
const char* const kMessages[25] = {
    "",
    "Out of memory",
    "Fatal error (code: %s)",
    "Invalid token",
    "Invalid name",
    "End tag '%s' was not expected here",
    "Reference to undefined entity '%s'",
    "Whitespace not allowed here",
    "Whitespace required",
    "Tag '%s' was not closed",
    "Expected '%s', found '%s'",
    "Expected '%s'",
    "Only one top level element is allowed",
    "Invalid at the top level of the document",
    "Undefined namespace prefix '%s'",
    "Duplicate attribute '%s'",
    "Encoding error",
    "Unsupported encoding '%s'",
    "Invalid %s declaration",
    "Invalid value for attribute '%s'",
    "Parsing aborted",
    "Illegal character",
    "Recursive reference in entity '%s'",
    "I/O error",
    "Switch from encoding '%s' to '%s' is not supported",
};

// Releases the containers themselves; what open elements, bindings and attributes hold has to be
// let go first, which xml_parser_free does before it calls here. The context goes last because its
// members are read up to that point.
void free_context(xml_context_t* c, host_ctx_t* ctx) {
    if (!c) return;
    xml_vector_destroy(c->attrs, ctx);
    xml_vector_destroy(c->elements, ctx);
    xml_vector_destroy(c->bindings, ctx);
    xml_htable_destroy(c->duplicates, nullptr, XML_HT_STORAGE_ONLY, ctx);
    xml_htable_destroy(c->current, nullptr, XML_HT_STORAGE_ONLY, ctx);
    xml_sbuf_release(&c->text, ctx);
    xml_sbuf_release(&c->doctype_ids, ctx);
    xml_pool_destroy(c->pool, ctx);
    host_free(c, ctx);
}

// ---- text -------------------------------------------------------------------

int flush_text(xml_parser_t* p, bool ws_only, host_ctx_t* ctx) {
    // Reports the collected run and empties it, also when the handler aborts. A whitespace-only
    // run goes to the whitespace handler, unless an earlier piece of the same run has already gone
    // out as characters; then the tail follows it there. An empty run calls no handler.
    xml_context_t* c = p->context;
    int ok = 1;
    if (c->text.length) {
        const bool inside = c->elements->count > 0;
        const uint32_t n = static_cast<uint32_t>(c->text.length);
        if (!ws_only || c->cut_run) {
            if (p->on.characters) ok = xml_handler_ok(p, p->on.characters(p->user, c->text.data, n, ctx));
        } else if (inside && p->on.whitespace) {
            ok = xml_handler_ok(p, p->on.whitespace(p->user, c->text.data, n, ctx));
        }
    }
    c->text.length = 0;
    c->cut_run = 0;
    return ok;
}

// Character data up to the next '<' (taken): 1 a construct follows, 2 a cut
// piece was reported, 0 the end of the input or a failure.
int parse_text(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    const bool inside = c->elements->count > 0;
    bool ws_only = true;
    // Length of the unbroken row of ']' just read. For "]]>" it reaches 2 and the '>' is refused,
    // while "]>" passes with 1. A reference sets it back to 0, so "]]&gt;" is accepted.
    int brackets = 0;
    for (;;) {
        int32_t n;
        const uint8_t* s = xml_peek_char(p, &n, ctx);
        if (!s) {
            if (p->error) return 0;
            // The end of the input is no error here. The remaining text is still reported, and the
            // 0 leads the caller to finish, which checks for elements left open.
            flush_text(p, ws_only, ctx);
            return 0;
        }
        const uint8_t ch = s[0];
        if (ch == '<') {
            xml_take_char(p, 1);
            if (!flush_text(p, ws_only, ctx)) return 0;
            xml_input_compact(p, ctx);
            return 1;
        }
        if (ch == '&') {
            if (!inside) return xml_fail(p, XMLERR_INVALID_TOP_LEVEL);
            xml_take_char(p, 1);
            if (!xml_read_reference(p, &c->text, &ws_only, ctx)) return 0;
            brackets = 0;
        } else {
            if (ch == '>' && brackets >= 2) return xml_fail(p, XMLERR_INVALID_TOKEN);
            brackets = ch == ']' ? brackets + 1 : 0;
            if (!xml_is_space(ch)) {
                if (!inside) return xml_fail(p, XMLERR_INVALID_TOP_LEVEL);
                ws_only = false;
            }
            // The bytes at s are appended after the character is taken, so this relies on
            // xml_take_char leaving the buffer in place.
            xml_take_char(p, n);
            if (!inside) continue;  // whitespace outside the document element is dropped
            if (!xml_sbuf_append(&c->text, s, n, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
        }
        // Tested only after a whole character or reference has been appended, so a piece never
        // ends inside a UTF-8 sequence and may run a little past XML_TEXT_PIECE.
        if ((p->options & XML_OPT_TEXT_CHUNKS) && c->text.length >= XML_TEXT_PIECE) {
            int ok = 1;
            if (p->on.characters)
                ok = xml_handler_ok(
                    p, p->on.characters(p->user, c->text.data, static_cast<uint32_t>(c->text.length), ctx));
            c->text.length = 0;
            // The next call starts again with ws_only true and cannot know what came before. This
            // flag makes flush_text send even a blank remainder to the characters handler.
            c->cut_run = 1;
            if (!ok) return 0;
            xml_input_compact(p, ctx);
            return 2;
        }
    }
}

// After '<': the construct by the longest match of its opening.
int parse_construct(xml_parser_t* p, host_ctx_t* ctx) {
    // xml_looking_at only compares; the matched opening is skipped separately, by a count that
    // must equal its length, here 8.
    if (xml_looking_at(p, "![CDATA[", ctx)) {
        xml_skip_ascii(p, 8);
        return xml_parse_cdata(p, ctx);
    }
    // A false answer can also mean that reading failed, and then no other construct may be tried.
    if (p->error) return 0;
    if (xml_looking_at(p, "?", ctx)) {
        xml_skip_ascii(p, 1);
        return xml_parse_pi(p, ctx);
    }
    if (xml_looking_at(p, "!--", ctx)) {
        xml_skip_ascii(p, 3);
        return xml_parse_comment(p, ctx);
    }
    if (xml_looking_at(p, "/", ctx)) {
        xml_skip_ascii(p, 1);
        return xml_parse_end_tag(p, ctx);
    }
    if (xml_looking_at(p, "!DOCTYPE", ctx)) {
        xml_skip_ascii(p, 8);
        return xml_parse_doctype(p, ctx);
    }
    // Anything not matched above is taken as a start tag, so a read failure in the last
    // comparisons has to be caught first.
    if (p->error) return 0;
    return xml_parse_start_tag(p, ctx);
}

// ---- prolog -----------------------------------------------------------------

// The bytes of the declaration at the cursor: read through the input
// (limit < 0) or from a narrowed copy of `limit` bytes.
struct DeclSource {
    xml_parser_t* p;
    host_ctx_t* ctx;
    int32_t limit;
    // Gives the byte at offset i from the cursor, or -1 past the end, without moving the cursor.
    // In limited mode it must not look beyond limit, because the bytes there are still in their
    // wide form. Otherwise the buffer pointer is read only after the fill, which may have replaced
    // it.
    int at(int32_t i) const {
        xml_input_t* in = p->input;
        if (limit >= 0) return i < limit ? in->buf[in->cursor + i] : -1;
        return xml_input_fill(in, nullptr, 1, i, ctx) == 0 ? in->buf[in->cursor + i] : -1;
    }
};

// Reads the declaration "<?xml ... ?>"; the bytes it took, or -1 (recorded).
int32_t parse_declaration(xml_parser_t* p, const DeclSource& src) {
    static const char* const kNames[3] = {"version", "encoding", "standalone"};
    char values[3][64] = {};
    bool seen[3] = {};
    // Lowest index in kNames that may still come, which enforces the order. After version and
    // standalone it is 3, so a later encoding with index 1 is refused.
    int next = 0;
    // Offsets count from the cursor; the caller has already matched the 5 bytes of "<?xml".
    int32_t i = 5;
    for (;;) {
        int32_t ws = 0;
        while (src.at(i) >= 0 && xml_is_space(static_cast<uint32_t>(src.at(i)))) ++i, ++ws;
        // Tested before the whitespace rule, so "?>" may directly follow a closing quote, whereas
        // another name there needs a space before it.
        if (src.at(i) == '?' && src.at(i + 1) == '>') {
            i += 2;
            break;
        }
        if (src.at(i) < 0) return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML"), -1;
        if (!ws) return xml_fail(p, XMLERR_WHITESPACE_REQUIRED), -1;
        char name[16];
        int nl = 0;
        for (int c = src.at(i); c > 0 && c != '=' && !xml_is_space(static_cast<uint32_t>(c)); c = src.at(++i)) {
            // Leaves room for the terminator: at most 15 characters fit into name.
            if (nl >= 15) return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML"), -1;
            name[nl++] = static_cast<char>(c);
        }
        name[nl] = 0;
        int which = -1;
        for (int k = 0; k < 3; ++k)
            if (std::strcmp(name, kNames[k]) == 0) which = k;
        if (which < 0 || which < next || seen[which] || (which > 0 && !seen[0]))
            return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML"), -1;
        while (src.at(i) >= 0 && xml_is_space(static_cast<uint32_t>(src.at(i)))) ++i;
        if (src.at(i) != '=') return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML"), -1;
        ++i;
        while (src.at(i) >= 0 && xml_is_space(static_cast<uint32_t>(src.at(i)))) ++i;
        const int q = src.at(i);
        if (q != '"' && q != '\'') return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML"), -1;
        ++i;
        int vl = 0;
        for (int c = src.at(i);; c = src.at(++i)) {
            // The length is tested before the closing quote, so the longest value that gets
            // through has 62 characters. The array started zeroed, which keeps each value
            // terminated.
            if (c < 0 || vl >= 63) return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML"), -1;
            if (c == q) break;
            values[which][vl++] = static_cast<char>(c);
        }
        ++i;
        seen[which] = true;
        next = which + 1;
    }
    if (!seen[0] || std::strcmp(values[0], "1.0") != 0 ||
        (seen[2] && std::strcmp(values[2], "yes") != 0 && std::strcmp(values[2], "no") != 0))
        return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML"), -1;
    // The encoding is applied before the handler is told, so a declaration whose encoding is
    // refused is not reported.
    if (seen[1] && !xml_parser_set_encoding(p, values[1])) return -1;
    if (p->on.xml_declaration &&
        !xml_handler_ok(p, p->on.xml_declaration(p->user, values[0], seen[1] ? values[1] : nullptr,
                                                 seen[2] ? values[2] : nullptr)))
        return -1;
    // Nothing has been consumed yet. The caller moves the input on, since only it knows how many
    // raw bytes each declaration byte stands for.
    return i;
}

bool at_declaration(xml_parser_t* p, host_ctx_t* ctx) {
    xml_input_t* in = p->input;
    if (xml_input_fill(in, "<?xml", 5, 0, ctx) != 0) return false;
    // The byte after "<?xml" must be whitespace; otherwise a processing instruction such as
    // "<?xml-stylesheet" would be read as the declaration.
    if (xml_input_fill(in, nullptr, 1, 5, ctx) != 0) return false;
    return xml_is_space(in->buf[in->cursor + 5]);
}

// The 16- and 32-bit forms of "<" without a byte-order mark: the
// declaration is narrowed to one byte per unit and read; its encoding must
// then select the converter.
int wide_declaration(xml_parser_t* p, int unit, bool big, host_ctx_t* ctx) {
    xml_input_t* in = p->input;
    char want[20] = {};
    // Spreads the five characters over units of zero bytes. With unit 2 and big-endian order '<'
    // lands at 1 and '?' at 3; little-endian puts them at 0 and 2. The 20 bytes of want suffice
    // for five units of 4.
    for (int k = 0; k < 5; ++k) want[k * unit + (big ? unit - 1 : 0)] = "<?xml"[k];
    if (xml_input_fill(in, want, 5 * unit, 0, ctx) != 0) return xml_fail(p, XMLERR_EXPECTED, "EncodingDecl");
    int32_t k = 0;
    for (;; ++k) {
        // Bounds the search for '>' to 1024 units, so a document without one is not read to its
        // end.
        if (k >= 1024 || xml_input_fill(in, nullptr, unit, k * unit, ctx) != 0)
            return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML");
        const uint8_t* u = in->buf + in->cursor + k * unit;
        uint32_t v = 0;
        for (int b = 0; b < unit; ++b) v |= uint32_t(u[b]) << (8 * (big ? unit - 1 - b : b));
        if (v >= 128) return xml_fail(p, XMLERR_INVALID_DECLARATION, "XML");
        // Narrowing in place works because byte k never lies beyond unit k, which has just been
        // read. With unit 2, byte 3 overwrites the second half of unit 1, already done with.
        in->buf[in->cursor + k] = static_cast<uint8_t>(v);
        if (v == '>') break;
    }
    const int32_t narrowed = k + 1;
    if (parse_declaration(p, DeclSource{p, ctx, narrowed}) < 0) return 0;
    // The raw length is consumed, not the narrowed one: 40 characters in 2-byte units take 80
    // bytes.
    int32_t st = xml_input_consume(in, in->cursor + narrowed * unit, ctx);
    if (st) return xml_input_report(p, st), 0;
    // The zero bytes show only the unit size and byte order. Without an encoding in the
    // declaration that selected a converter, the rest could not be read.
    if (!in->conv) return xml_fail(p, XMLERR_EXPECTED, "EncodingDecl");
    return 1;
}

int start_input(xml_parser_t* p, host_ctx_t* ctx) {
    xml_input_t* in = p->input;
    // Must be noted before the encoding is set below, since that may select a converter too. A
    // caller's choice wins over what the first bytes suggest.
    const bool caller_chose = in->conv != nullptr;
    int32_t st = xml_input_fill(in, nullptr, 4, 0, ctx);
    // A result of -1 is let through, as a document may be shorter than four bytes; the checks
    // against avail keep the comparisons inside what was read.
    if (st < -1) return xml_input_report(p, st), 0;
    const int32_t avail = in->length - in->cursor;
    const uint8_t* b = in->buf + in->cursor;
    auto is = [&](std::initializer_list<int> bytes) {
        int k = 0;
        for (int v : bytes) {
            if (k >= avail || b[k] != v) return false;
            ++k;
        }
        return true;
    };
    if (is({0xEF, 0xBB, 0xBF})) {
        xml_skip_ascii(p, 3);
        st = xml_input_consume(in, in->cursor, ctx);
        if (st) return xml_input_report(p, st), 0;
    } else if (is({0xFF, 0xFE}) || is({0xFE, 0xFF})) {
        in->pos->little_endian = b[0] == 0xFF;
        // FF FE begins the marks of both little-endian forms, so the two zero bytes after it
        // decide for UCS-4.
        if (!caller_chose && !xml_parser_set_encoding(p, is({0xFF, 0xFE, 0, 0}) ? "UCS-4" : "UTF-16")) return 0;
        // Conversion starts at once here, so that the declaration can then be read as ordinary
        // single bytes.
        st = xml_input_begin_convert(in, ctx);
        if (st) return xml_input_report(p, st), 0;
    } else if (is({0, 0, 0xFE, 0xFF})) {
        if (!caller_chose && !xml_parser_set_encoding(p, "UCS-4")) return 0;
    } else if (!caller_chose && avail >= 4) {
        int unit = 0;
        bool big = false;
        // The 4-byte form is tried before the 2-byte one, because 3C 00 is also its beginning. The
        // bytes 3C 00 3F 00 fail the first test and give unit 2, little-endian.
        if (is({0x3C, 0, 0, 0})) unit = 4;
        else if (is({0x3C, 0})) unit = 2;
        else if (is({0, 0, 0, 0x3C})) unit = 4, big = true;
        else if (is({0, 0x3C})) unit = 2, big = true;
        if (unit) {
            in->pos->little_endian = !big;
            if (!wide_declaration(p, unit, big, ctx)) return 0;
        }
    }
    if (at_declaration(p, ctx)) {
        const int32_t used = parse_declaration(p, DeclSource{p, ctx, -1});
        if (used < 0) return 0;
        xml_skip_ascii(p, used);
    }
    if (p->error) return 0;
    // Conversion waits until the declaration has been passed, since the encoding named there may
    // still select the converter. The byte-order-mark branch for FF FE and FE FF has already begun
    // it.
    if (!in->converting) {
        st = xml_input_begin_convert(in, ctx);
        if (st) return xml_input_report(p, st), 0;
    }
    return 1;
}

// Closes a parse after success and failure alike. Elements are popped from the innermost out, and
// only the first pop can record an error: input ending after "<a><b>" names b.
void finish(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    while (c->elements->count > 0) {
        auto* f = static_cast<xml_frame_t*>(xml_vector_get(c->elements, c->elements->count - 1));
        if (!p->error) xml_parser_set_error(p, XMLERR_TAG_NOT_CLOSED, f->name.data ? f->name.data : "");
        xml_pop_element(p, ctx);
    }
    xml_drop_bindings(p, 0, ctx);
    if (p->error) {
        xml_release_attrs(p, ctx);
        c->text.length = 0;
    } else if (!p->document_element) {
        xml_parser_set_error(p, XMLERR_EXPECTED, "document element");
    }
    if (c->content_started) {
        // Cleared before the handler runs, so calling finish again does not report the end of the
        // document twice. A parse that failed before its content began reports no end at all.
        c->content_started = 0;
        if (p->on.end_document) xml_handler_ok(p, p->on.end_document(p->user, ctx));
    }
    // Comes last because xml_parser_set_error, which may be called above, takes the position from
    // the input buffer.
    xml_input_release(p->input, ctx);
}

}  // namespace

// ---- shared helpers ---------------------------------------------------------

int xml_fail(xml_parser_t* p, uint32_t code, const char* a, const char* b) {
    // Keeps the first error; later failures while unwinding do not replace it. The 0 returned lets
    // callers fail in a single return statement.
    if (!p->error) xml_parser_set_error(p, code, a, b);
    return 0;
}

int xml_handler_ok(xml_parser_t* p, uint32_t result) {
    // Only the value 1 from a handler aborts the parse; other results let it go on.
    if (result == 1) return xml_fail(p, XMLERR_ABORTED);
    return 1;
}

void xml_skip_ascii(xml_parser_t* p, int32_t n) {
    // Cursor and column move together, which keeps cursor minus column at the start of the line,
    // as xml_parser_set_error expects. The line number is not touched.
    p->input->cursor += n;
    p->input->pos->column += n;
}

bool xml_looking_at(xml_parser_t* p, const char* s, host_ctx_t* ctx) {
    const int32_t st = xml_input_fill(p->input, s, static_cast<int32_t>(std::strlen(s)), 0, ctx);
    // Results below -1 are recorded as input errors, while a plain mismatch stays silent. Both
    // return false, so callers that go on to try something else have to look at p->error.
    if (st < -1) xml_input_report(p, st);
    return st == 0;
}

int32_t xml_skip_space(xml_parser_t* p, host_ctx_t* ctx) {
    int32_t n = 0;
    for (;;) {
        int32_t len;
        const uint8_t* s = xml_peek_char(p, &len, ctx);
        // Returns the number of characters skipped. Reaching the end of the input is not a failure
        // here, and -1 is given only when an error is recorded.
        if (!s) return p->error ? -1 : n;
        if (!xml_is_space(s[0])) return n;
        xml_take_char(p, len);
        ++n;
    }
}

NameRead xml_read_name(xml_parser_t* p, xml_sbuf_t* out, const char* stops, host_ctx_t* ctx) {
    out->length = 0;
    for (bool first = true;; first = false) {
        int32_t n;
        const uint8_t* s = xml_peek_char(p, &n, ctx);
        if (!s) {
            // A name may not be ended by the end of the input, even after valid characters; a
            // space or one of the stops has to follow.
            if (!p->error) xml_fail(p, XMLERR_EXPECTED, "Name");
            return NameRead::Failed;
        }
        // The stopping character is left in the input for the caller. When it comes first the
        // result is Empty with no error recorded, so the caller decides whether a name was
        // required.
        if (xml_is_space(s[0]) || (n == 1 && std::strchr(stops, s[0]))) {
            if (first) return NameRead::Empty;
            break;
        }
        if (first ? !xml_is_name_start(s, n) : !xml_is_name_char(s, n)) {
            xml_fail(p, XMLERR_INVALID_NAME);
            return NameRead::Failed;
        }
        if (!xml_sbuf_append(out, s, n, ctx)) {
            xml_fail(p, XMLERR_NO_MEMORY);
            return NameRead::Failed;
        }
        xml_take_char(p, n);
    }
    if (!xml_sbuf_terminate(out, ctx)) {
        xml_fail(p, XMLERR_NO_MEMORY);
        return NameRead::Failed;
    }
    return NameRead::Ok;
}

int xml_read_reference(xml_parser_t* p, xml_sbuf_t* out, bool* ws_only, host_ctx_t* ctx) {
    int32_t n;
    const uint8_t* s = xml_peek_char(p, &n, ctx);
    if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, "Name");
    if (s[0] == '#') {
        xml_take_char(p, 1);
        s = xml_peek_char(p, &n, ctx);
        bool hex = false;
        // Only a lower-case x selects hexadecimal. If nothing could be read, the loop below peeks
        // again and reports it.
        if (s && s[0] == 'x') {
            hex = true;
            xml_take_char(p, 1);
        }
        uint32_t v = 0;
        int digits = 0;
        for (;;) {
            s = xml_peek_char(p, &n, ctx);
            if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, ";");
            const uint8_t c = s[0];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) {
                if (c != ';' || !digits) return xml_fail(p, XMLERR_INVALID_TOKEN);
                break;
            }
            // For "&#x41;" v becomes 4 and then 4 * 16 + 1 = 65. With the cap below, the largest
            // intermediate value is 0x110000 * 16 + 15 = 17825807, so 32 bits never overflow.
            v = v * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
            if (v > 0x110000) v = 0x110000;  // stays out of range however long
            ++digits;
            xml_take_char(p, 1);
        }
        // Refuses values above the Unicode range, surrogates, FFFE and FFFF, and control
        // characters other than tab, line feed and carriage return. The ';' is still untaken, so
        // the error position points at it.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF ||
            (v < 0x20 && v != 9 && v != 10 && v != 13))
            return xml_fail(p, XMLERR_ILLEGAL_CHARACTER);
        xml_take_char(p, 1);
        uint8_t u[4];
        const uint32_t un = utf8_encode(v, u);
        if (!xml_sbuf_append(out, u, un, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
        // A reference to a space, such as "&#32;", leaves the run whitespace-only, whereas a named
        // reference always makes it text.
        if (!xml_is_space(v)) *ws_only = false;
        return 1;
    }
    // A named reference: the five predefined ones are replaced, any other
    // stays as written.
    char name[16];
    // Remembers where '&' goes, so that a predefined reference can be cut back out of the text.
    int32_t start = out->length;
    if (!xml_sbuf_append_byte(out, '&', ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
    int len = 0;
    for (bool first = true;; first = false) {
        s = xml_peek_char(p, &n, ctx);
        if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, first ? "Name" : ";");
        if (s[0] == ';') {
            if (first) return xml_fail(p, XMLERR_EXPECTED, "Name");
            xml_take_char(p, 1);
            break;
        }
        if (xml_is_space(s[0])) return xml_fail(p, XMLERR_WHITESPACE_NOT_ALLOWED);
        if (first ? !xml_is_name_start(s, n) : !xml_is_name_char(s, n)) return xml_fail(p, XMLERR_INVALID_NAME);
        // Copies only while the name and its terminator fit, but len keeps counting. A longer name
        // therefore fails the size test below and is not compared from a partial copy.
        if (len + n < static_cast<int>(sizeof name)) std::memcpy(name + len, s, static_cast<size_t>(n));
        len += n;
        if (!xml_sbuf_append(out, s, n, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
        xml_take_char(p, n);
    }
    *ws_only = false;
    static const struct {
        const char* name;
        char c;
    } kPredefined[] = {{"gt", '>'}, {"lt", '<'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    if (len < static_cast<int>(sizeof name)) {
        name[len] = 0;
        for (const auto& e : kPredefined) {
            if (std::strcmp(name, e.name) == 0) {
                // For "&lt;" the text already holds "&lt"; it is cut back to start and '<' takes
                // its place.
                out->length = start;
                if (!xml_sbuf_append_byte(out, e.c, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
                return 1;
            }
        }
    }
    if (!xml_sbuf_append_byte(out, ';', ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
    return 1;
}

// ---- public interface -------------------------------------------------------

xml_parser_t* xml_parser_create(xml_parser_t** out, host_ctx_t* ctx) {
    if (out) *out = nullptr;
    if (!ctx) return nullptr;
    auto* p = static_cast<xml_parser_t*>(host_calloc(1, sizeof(xml_parser_t), ctx));
    if (!p) return nullptr;
    p->error_line = p->error_column = -1;
    p->options = XML_OPT_NAMESPACES;
    p->input = static_cast<xml_input_t*>(host_calloc(1, sizeof(xml_input_t), ctx));
    auto* pos = static_cast<xml_position_t*>(host_calloc(1, sizeof(xml_position_t), ctx));
    auto* c = static_cast<xml_context_t*>(host_calloc(1, sizeof(xml_context_t), ctx));
    p->context = c;
    if (p->input) p->input->pos = pos;
    bool ok = p->input && pos && c;
    if (ok) {
        pos->parser = p;
        xml_input_init(p->input, 512);
        // The chain stops at the first failure and leaves later members null from calloc, which is
        // why xml_parser_free tests the vectors before using them.
        ok = xml_vector_create(&c->attrs, 16, sizeof(xml_attr_entry_t), ctx) &&
             xml_vector_create(&c->elements, 16, sizeof(xml_frame_t), ctx) &&
             xml_vector_create(&c->bindings, 16, sizeof(xml_ns_binding_t*), ctx) &&
             (c->duplicates = xml_htable_create(255, XML_HT_BORROWED_KEYS, ctx)) &&
             (c->pool = xml_pool_create(128, 8, ctx));
        if (ok) {
            c->attrs->grow = c->elements->grow = c->bindings->grow = 16;
            xml_sbuf_init(&c->text, 4096, 4096, ctx);
            ok = c->text.data != nullptr;
        }
    }
    if (!ok) {
        // Once attached, pos is freed through the input by xml_parser_free. Only without an input
        // does it have to be freed here; doing both would free it twice.
        if (!p->input) host_free(pos, ctx);
        xml_parser_free(p, ctx);
        return nullptr;
    }
    if (out) *out = p;
    return p;
}

void xml_parser_free(xml_parser_t* p, host_ctx_t* ctx) {
    if (!p) return;
    if (p->context) {
        while (p->context->elements && p->context->elements->count > 0) xml_pop_element(p, ctx);
        if (p->context->bindings) xml_drop_bindings(p, 0, ctx);
        if (p->context->attrs) xml_release_attrs(p, ctx);
    }
    if (p->input) {
        xml_input_release(p->input, ctx);
        host_free(p->input->pos, ctx);
        host_free(p->input, ctx);
    }
    free_context(p->context, ctx);
    host_free(p->document_element, ctx);
    host_free(p, ctx);
}

void xml_parser_set_error(xml_parser_t* p, uint32_t code, const char* a, const char* b) {
    if (!p) return;
    // Unlike xml_fail this replaces an earlier code. Without an error handler only the code is
    // stored, and message and position stay as they were.
    p->error = code;
    if (!p->on.error) return;
    const char* fmt = code < 25 ? kMessages[code] : "";
    // The table's texts take at most two string arguments.
    if (std::snprintf(p->message, sizeof p->message, fmt, a ? a : "", b ? b : "") < 0) p->message[0] = 0;
    xml_input_t* in = p->input;
    if (in && in->buf) {
        p->error_line = in->pos->line + 1;
        // The column is kept in bytes but reported in characters, so the line is recounted without
        // UTF-8 continuation bytes. After C3 A9 at the start of a line the byte column is 2, one
        // character is counted, and column 2 is reported.
        int32_t from = in->cursor - in->pos->column;
        if (from < 0) from = 0;
        int32_t chars = 0;
        for (int32_t i = from; i < in->cursor && i < in->length; ++i)
            if ((in->buf[i] & 0xC0) != 0x80) ++chars;
        p->error_column = chars + 1;
    } else {
        p->error_line = p->error_column = -1;
    }
    p->on.error(p);
}

int xml_parser_parse(xml_parser_t* p, xml_read_fn read, void* read_user, const char* encoding, host_ctx_t* ctx) {
    if (!p || !ctx) return 0;
    xml_context_t* c = p->context;
    // A call without a reader ends a pull-mode parse: open elements are reported as errors and the
    // input is released.
    if (!read) {
        finish(p, ctx);
        return p->error ? 0 : 1;
    }
    // Clears what an earlier parse left behind, so one parser can be used repeatedly; options and
    // handlers are kept. The error code must be reset too, as xml_fail would otherwise drop new
    // errors.
    xml_input_release(p->input, ctx);
    xml_input_init(p->input, 512);
    std::memset(p->input->pos->encoding, 0, sizeof p->input->pos->encoding);
    p->input->pos->line = p->input->pos->column = 0;
    p->input->read = read;
    p->input->read_user = read_user;
    while (c->elements->count > 0) xml_pop_element(p, ctx);
    xml_drop_bindings(p, 0, ctx);
    xml_release_attrs(p, ctx);
    c->doctype_seen = 0;
    c->content_started = 0;
    c->cut_run = 0;
    c->text.length = 0;
    host_free(p->document_element, ctx);
    p->document_element = nullptr;
    p->error = 0;
    p->error_line = p->error_column = -1;
    p->message[0] = 0;

    // The caller's encoding is set first because start_input recognises the choice by the
    // converter already being there.
    if ((encoding && !xml_parser_set_encoding(p, encoding)) || !start_input(p, ctx)) {
        finish(p, ctx);
        return 0;
    }
    // Set before the start handler runs, so a handler that aborts is still followed by
    // end_document.
    c->content_started = 1;
    if (p->on.start_document && !xml_handler_ok(p, p->on.start_document(p->user, ctx))) {
        finish(p, ctx);
        return 0;
    }
    // In pull mode only the start of the document has been read; the caller goes on with
    // xml_parser_step.
    if (p->options & XML_OPT_PULL) return 1;
    // A result of 2 means a text piece was cut, so text continues without a construct being
    // parsed; 0 ends the loop.
    for (int r = parse_text(p, ctx); r; r = parse_text(p, ctx))
        if (r == 1 && !parse_construct(p, ctx)) break;
    finish(p, ctx);
    return p->error ? 0 : 1;
}

int xml_parser_step(xml_parser_t* p, host_ctx_t* ctx) {
    if (!p || !ctx || !p->input->read) return 0;
    // An error left by the previous step or set between steps ends the parse here before more
    // input is read.
    if (p->error) {
        finish(p, ctx);
        return 0;
    }
    const int r = parse_text(p, ctx);
    // Returns 2 after a cut text piece and 1 after a construct, whose step also reports the text
    // before it. A 0 covers both the end and a failure, and p->error tells them apart.
    if (r == 2) return 2;
    if (r == 1 && parse_construct(p, ctx)) return 1;
    finish(p, ctx);
    return 0;
}
