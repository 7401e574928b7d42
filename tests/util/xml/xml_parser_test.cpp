/*
 * Feeds in-memory documents to the push parser and checks its return value, error details and
 * handler calls. XmlParser::parse does one whole run: it creates a parser, installs the handlers,
 * reads through mem_read, frees the parser and returns an Outcome by value. The handlers reach
 * that Outcome through the parser's user pointer, so runs share nothing but the fixture's ctx_.
 * The tests then cover errors and their positions, event order, input split across read blocks,
 * very large documents, and agreement with xmllint.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/direct_host.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "util/xml/xml_support.h"

namespace {

// What one full parse reported.
struct Outcome {
    // The return value of xml_parser_parse: the tests expect 1 for an accepted document and 0 for
    // a refused one. It also stays 0 when no parser could be created.
    int ok = 0;
    // This and the message and position below are written only by the error handler, so they keep
    // their defaults after a parse that reports no error.
    uint32_t code = 0;
    std::string message;
    int32_t line = 0, column = 0;
    // One string for each recorded handler call, in call order. The prefix tells the kind: "<"
    // start of an element, "T" text, "W" whitespace, "C" comment, "P" processing instruction, "D "
    // DOCTYPE. End tags leave no entry because no handler is set for them.
    std::vector<std::string> events;
};

// Lives on the stack of parse() and borrows the Outcome there, so it must outlast the
// xml_parser_parse call that hands it to the handlers.
struct Recorder {
    Outcome* out;
    // Returned by the start-element handler: 0 lets the parse go on, and the abort test passes 1
    // to stop it.
    uint32_t abort_on_start = 0;
};

// The handlers are lambdas without captures, as plain function pointers require, so their state
// has to come back out of the untyped user pointer.
Recorder* rec(void* u) { return static_cast<Recorder*>(u); }

class XmlParser : public ulmtest::DirectTest {
protected:
    // Runs one document from creation to release and returns what was seen, without judging
    // whether the parse should have succeeded. That is left to the caller.
    Outcome parse(const std::string& doc, uint32_t abort_on_start = 0, size_t block_limit = SIZE_MAX) {
        Outcome o;
        xml_parser_t* p = nullptr;
        // A fatal ASSERT needs a function returning void, so this only records the failure and the
        // next line leaves before the null pointer is used.
        EXPECT_NE(xml_parser_create(&p, &ctx_), nullptr);
        if (!p) return o;
        Recorder r{&o, abort_on_start};
        p->user = &r;
        // Unlike the other handlers, this one receives the parser itself and fetches the user
        // pointer from it. The message is copied into a std::string, so it outlives the parser,
        // which is freed before parse() returns.
        p->on.error = [](xml_parser_t* q) {
            Outcome* x = rec(q->user)->out;
            x->code = q->error;
            x->message = q->message;
            x->line = q->error_line;
            x->column = q->error_column;
        };
        p->on.start_element = [](void* u, const char*, const char*, const char* q, const xml_vector_t*,
                                 host_ctx_t*) -> uint32_t {
            // Recorded before the return value can stop the parse, so the element that triggers an
            // abort still appears in the events.
            rec(u)->out->events.push_back(std::string("<") + q);
            return rec(u)->abort_on_start;
        };
        // Text comes as pointer and length, and the string is built from both, so nothing here
        // relies on a terminating zero.
        p->on.characters = [](void* u, const char* t, uint32_t n, host_ctx_t*) -> uint32_t {
            rec(u)->out->events.push_back("T" + std::string(t, n));
            return 0;
        };
        p->on.whitespace = [](void* u, const char* t, uint32_t n, host_ctx_t*) -> uint32_t {
            rec(u)->out->events.push_back("W" + std::string(t, n));
            return 0;
        };
        p->on.comment = [](void* u, const char* t, uint32_t n, host_ctx_t*) -> uint32_t {
            rec(u)->out->events.push_back("C" + std::string(t, n));
            return 0;
        };
        p->on.processing_instruction = [](void* u, const char* target, const char* data, host_ctx_t*) -> uint32_t {
            // The bar keeps target and data apart: <?pi xy?> becomes "Ppi|xy".
            rec(u)->out->events.push_back(std::string("P") + target + "|" + data);
            return 0;
        };
        p->on.doctype = [](void* u, const char* name, const char* pub, const char* sys, int internal) -> uint32_t {
            // Either identifier may be null, which is written as "-"; appending a null pointer to
            // a string would be undefined. A document starting "<!DOCTYPE a [" gives "D a - - [".
            rec(u)->out->events.push_back(std::string("D ") + name + " " + (pub ? pub : "-") + " " +
                                          (sys ? sys : "-") + (internal ? " [" : ""));
            return 0;
        };
        xmltest::MemSource src{doc};
        src.block_limit = block_limit;
        // The source and the recorder are locals that the parser reaches through raw pointers, so
        // both are declared before this call and stay alive across it.
        o.ok = xml_parser_parse(p, xmltest::mem_read, &src, nullptr, &ctx_);
        xml_parser_free(p, &ctx_);
        return o;
    }
};

struct ErrorCase {
    const char* what;
    // A std::string rather than a C string, because the UTF-16 and UCS-4 rows contain zero bytes.
    std::string doc;
    uint32_t code;
    const char* message;
};

// Widens each byte to a little-endian unit by adding a zero byte, so "<a" becomes 3C 00 61 00.
// This is right for ASCII input only. With bom set, FF FE goes in front.
std::string utf16le(const std::string& ascii, bool bom) {
    std::string s = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
        s.push_back(c);
        s.push_back(0);
    }
    return s;
}

// Compares code and message separately because neither determines the other: code 11 covers many
// "Expected ..." texts, and code 18 comes with three different messages.
TEST_F(XmlParser, ErrorsAndTheirMessages) {
    const ErrorCase cases[] = {
        {"empty input", "", 11, "Expected 'document element'"},
        {"only whitespace", " \n ", 11, "Expected 'document element'"},
        {"second top-level element", "<a/><b/>", 12, "Only one top level element is allowed"},
        {"text after the document element", "<a/>x", 13, "Invalid at the top level of the document"},
        {"reference at the top level", "&amp;<a/>", 13, "Invalid at the top level of the document"},
        {"mismatched end tag", "<a></b>", 10, "Expected 'a', found 'b'"},
        {"end tag at the top level", "</a>", 5, "End tag 'a' was not expected here"},
        {"unclosed element", "<a><b>", 9, "Tag 'b' was not closed"},
        {"duplicate attribute", "<a x='1' x='2'/>", 15, "Duplicate attribute 'x'"},
        {"duplicate default namespace", "<a xmlns='u' xmlns='v'/>", 15, "Duplicate attribute 'xmlns'"},
        {"reference to U+0000", "<a>&#0;</a>", 21, "Illegal character"},
        {"reference to a surrogate", "<a>&#xD800;</a>", 21, "Illegal character"},
        {"reference beyond U+10FFFF", "<a>&#x110000;</a>", 21, "Illegal character"},
        {"reference without digits", "<a>&#;</a>", 3, "Invalid token"},
        {"reference without a name", "<a>&;</a>", 11, "Expected 'Name'"},
        {"reference cut by the end", "<a>&amp", 11, "Expected ';'"},
        {"whitespace in a reference", "<a>&am p;</a>", 7, "Whitespace not allowed here"},
        {"version 1.1", "<?xml version='1.1'?><a/>", 18, "Invalid XML declaration"},
        {"standalone maybe", "<?xml version='1.0' standalone='maybe'?><a/>", 18, "Invalid XML declaration"},
        {"declaration out of order", "<?xml encoding='UTF-8' version='1.0'?><a/>", 18, "Invalid XML declaration"},
        {"declaration without whitespace", "<?xml version='1.0'encoding='UTF-8'?><a/>", 8, "Whitespace required"},
        {"PI named XML", "<a><?XML x?></a>", 18, "Invalid xml declaration"},
        {"internal subset", "<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>", 18, "Invalid doctype declaration"},
        {"DOCTYPE after the element", "<a/><!DOCTYPE a>", 3, "Invalid token"},
        {"DOCTYPE with another keyword", "<!DOCTYPE a FOO 'x'><a/>", 11, "Expected 'PUBLIC or SYSTEM'"},
        {"]]> in text", "<a>]]></a>", 3, "Invalid token"},
        {"< in an attribute value", "<a b='<'/>", 3, "Invalid token"},
        {"unquoted attribute", "<a b=1/>", 11, "Expected 'String'"},
        {"attribute without =", "<a b '1'/>", 11, "Expected '='"},
        {"attributes without whitespace", "<a b='1'c='2'/>", 8, "Whitespace required"},
        {"whitespace after <", "< a/>", 7, "Whitespace not allowed here"},
        {"invalid name", "<1a/>", 4, "Invalid name"},
        {"unbound element prefix", "<p:a/>", 14, "Undefined namespace prefix 'p'"},
        {"unbound attribute prefix", "<a q:b='1'/>", 14, "Undefined namespace prefix 'q'"},
        {"element prefix xml", "<xml:a/>", 4, "Invalid name"},
        {"xml:space keep", "<a xml:space='keep'/>", 19, "Invalid value for attribute 'xml:space'"},
        {"empty prefixed namespace", "<a xmlns:p=''/>", 19, "Invalid value for attribute 'xmlns:p'"},
        {"comment with --", "<a><!-- x -- y --></a>", 7, "Whitespace not allowed here"},
        {"comment cut", "<a><!-- x", 11, "Expected '-->'"},
        {"CDATA cut", "<a><![CDATA[x", 11, "Expected ']]>'"},
        {"CDATA at the top level", "<![CDATA[x]]><a/>", 13, "Invalid at the top level of the document"},
        {"PI cut", "<a><?pi x", 11, "Expected '?>'"},
        {"PI without target", "<a><?" "?></a>", 11, "Expected 'Name'"},
        {"overlong UTF-8", "<a>\xC0\x80</a>", 16, "Encoding error"},
        {"invalid UTF-8 byte", "<a>\xFF</a>", 16, "Encoding error"},
        {"declared UCS-4", "<?xml version='1.0' encoding='UCS-4'?><a/>", 17, "Unsupported encoding 'UCS-4'"},
        {"UCS-4 byte-order mark", std::string("\xFF\xFE\0\0", 4) + "<a/>", 17, "Unsupported encoding 'UCS-4'"},
        {"UTF-16 switching to UTF-8", utf16le("<?xml version='1.0' encoding='UTF-8'?><a/>", true), 24,
         "Switch from encoding 'UTF-16' to 'UTF-8' is not supported"},
        {"UTF-16 without encoding declaration", utf16le("<?xml version='1.0'?><a/>", false), 11,
         "Expected 'EncodingDecl'"},
        {"UTF-16 without declaration", utf16le("<a/>", false), 11, "Expected 'EncodingDecl'"},
        {"big-endian UTF-16", std::string("\xFE\xFF\0<\0a\0/\0>", 10), 21, "Illegal character"},
        {"control character", "<a>\x01</a>", 21, "Illegal character"},
    };
    // The checks are non-fatal and print the row's label, so one wrong row does not hide those
    // after it.
    for (const auto& c : cases) {
        Outcome o = parse(c.doc);
        EXPECT_EQ(o.ok, 0) << c.what;
        EXPECT_EQ(o.code, c.code) << c.what;
        EXPECT_EQ(o.message, c.message) << c.what;
    }
}

TEST_F(XmlParser, ErrorPositionsCountLinesAndCharacters) {
    const struct {
        const char* what;
        std::string doc;
        int32_t line, column;
    } cases[] = {
        {"after three CR LF pairs", "<a>\r\n\r\n\r\n\x01</a>", 4, 1},
        {"columns count characters", "<a>\n\xC3\xA9" "b\x01</a>", 2, 3},
        {"on the first line", "<a><b></c></a>", 1, 11},
    };
    for (const auto& c : cases) {
        Outcome o = parse(c.doc);
        EXPECT_EQ(o.line, c.line) << c.what;
        EXPECT_EQ(o.column, c.column) << c.what;
    }
}

TEST_F(XmlParser, HandlersSeeWhatTheDocumentHolds) {
    // The public identifier is padded and has a double space inside. The handler must get it
    // trimmed and with the run collapsed to one space.
    Outcome o = parse("<!DOCTYPE a PUBLIC ' -//x  y// ' 'sys'><a> <b>t</b>\n</a>");
    EXPECT_EQ(o.ok, 1) << o.message;
    // Blank text between tags arrives through the whitespace handler, and "t" through the
    // characters handler.
    const std::vector<std::string> want = {"D a -//x y// sys", "<a", "W ", "<b", "Tt", "W\n"};
    EXPECT_EQ(o.events, want);

    Outcome d = parse("<!DOCTYPE a [<!ENTITY x 'y'>]><a/>");
    // Fatal, because indexing an empty vector on the next line would be undefined.
    ASSERT_FALSE(d.events.empty());
    EXPECT_EQ(d.events[0], "D a - - [");  // the DOCTYPE handler runs before the refusal
}

TEST_F(XmlParser, AHandlerAbortsTheParse) {
    Outcome o = parse("<a/>", 1);
    // Code and message are set only in the error handler, so these checks also show that an abort
    // is reported through it like other errors.
    EXPECT_EQ(o.code, XMLERR_ABORTED);
    EXPECT_EQ(o.message, "Parsing aborted");
}

TEST_F(XmlParser, BlockBoundariesInsideCharacters) {
    // A three-byte character across the first block boundary.
    std::string doc = "<a>" + std::string(508, 'x') + "\xE2\x82\xAC" + "</a>";
    // Three bytes of "<a>" and 508 of filler make 511, so the character's first byte is the last
    // of a 512-byte block and its other two open the next one.
    Outcome o = parse(doc);
    EXPECT_EQ(o.ok, 1) << o.message;
    // One start event and one text event: the text on both sides of the boundary must arrive in a
    // single call.
    ASSERT_EQ(o.events.size(), 2u);
    EXPECT_EQ(o.events[1].substr(o.events[1].size() - 3), "\xE2\x82\xAC");

    // A surrogate pair across a block boundary of a UTF-16 document.
    std::string text = utf16le("<a>", true) + utf16le(std::string(253, 'y'), false);
    // The units D83D and DE00 combine to 10000 + (3D << 10) + 200 = 1F600 in hex, expected back as
    // the four UTF-8 bytes F0 9F 98 80. The explicit length keeps the zero byte.
    text += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600
    text += utf16le("</a>", false);
    Outcome u = parse(text);
    EXPECT_EQ(u.ok, 1) << u.message;
    ASSERT_EQ(u.events.size(), 2u);
    EXPECT_EQ(u.events[1].substr(u.events[1].size() - 4), "\xF0\x9F\x98\x80");
}

// The end markers of a CDATA section, a processing instruction and a
// comment: found, absent, the document cut at each byte of the marker, and
// the marker split across the parser's 512-byte read blocks at each byte.
TEST_F(XmlParser, EndMarkersFoundAbsentCutAndSplit) {
    const struct {
        const char* what;
        std::string open, end;    // the construct's opening and its end marker
        // Must end in "xy": the split checks below drop those two characters and put the filler in
        // front of them.
        std::string found;        // the event of "xy" closed by the marker
        const char* cut_message;  // the document cut before the end marker is whole
    } markers[] = {
        {"CDATA", "<![CDATA[", "]]>", "Txy", "Expected ']]>'"},
        {"PI", "<?pi ", "?>", "Ppi|xy", "Expected '?>'"},
        {"comment", "<!--", "-->", "Cxy", "Expected '-->'"},
    };
    for (const auto& m : markers) {
        // Its length counts the "xy", which the filler arithmetic further down relies on.
        const std::string head = "<a>" + m.open + "xy";
        Outcome whole = parse(head + m.end + "</a>");
        EXPECT_EQ(whole.ok, 1) << m.what << ": " << whole.message;
        EXPECT_EQ(whole.events, std::vector<std::string>({"<a", m.found})) << m.what;

        // Without the marker, "</a>" is just more content, so the parser runs to the end of the
        // input and reports the marker as missing.
        Outcome absent = parse(head + "</a>");
        EXPECT_EQ(absent.ok, 0) << m.what;
        EXPECT_EQ(absent.message, m.cut_message) << m.what;

        // Starts at 0, where the document ends right after the content, and stops one byte short
        // of the whole marker.
        for (size_t k = 0; k < m.end.size(); ++k) {
            Outcome cut = parse(head + m.end.substr(0, k));
            EXPECT_EQ(cut.ok, 0) << m.what << " cut after " << k;
            EXPECT_EQ(cut.code, uint32_t{XMLERR_EXPECTED}) << m.what << " cut after " << k;
            // "--" is the comment's marker; the '>' after it is asked for on its own.
            const bool dashes = m.end == "-->" && k == 2;
            EXPECT_EQ(cut.message, dashes ? "Expected '>'" : m.cut_message) << m.what << " cut after " << k;
        }

        // 512: the first block ends inside the marker; 1024: so does the
        // window the parser starts with, which the next block then moves.
        for (const size_t boundary : {size_t{512}, size_t{1024}}) {
            for (size_t k = 1; k < m.end.size(); ++k) {
                // Sizes the filler so that exactly k marker bytes fall before the boundary. For
                // CDATA the head is 14 bytes, so with boundary 512 and k = 1 the filler is 497,
                // the marker starts at 511 and its first byte ends the block. The unsigned
                // subtraction cannot wrap, as no head is longer than 14.
                const std::string filler(boundary - head.size() - k, 'f');
                const std::string doc = "<a>" + m.open + filler + "xy" + m.end + "</a>";
                // Checks the test's own arithmetic: if a row changes and the marker no longer
                // straddles the boundary, this fails instead of quietly testing nothing.
                ASSERT_EQ(doc.find(m.end), boundary - k) << m.what;
                Outcome split = parse(doc);
                const std::string at = std::string(m.what) + " split after " + std::to_string(k) + " at " +
                                       std::to_string(boundary);
                EXPECT_EQ(split.ok, 1) << at << ": " << split.message;
                ASSERT_EQ(split.events.size(), 2u) << at;
                // The content must be whole and without marker bytes, even though the parser saw
                // the marker in two reads.
                EXPECT_EQ(split.events[1], m.found.substr(0, m.found.size() - 2) + filler + "xy") << at;
            }
        }
    }
}

TEST_F(XmlParser, HugeAttributeValueIsRefused) {
    // One byte more than 512 KiB in a single value, which the parser must refuse instead of
    // buffering.
    Outcome o = parse("<a b='" + std::string(524289, 'v') + "'/>");
    EXPECT_EQ(o.code, XMLERR_FATAL);
}

// A parser that called itself once per open element would risk running out of stack at 100000
// levels.
TEST_F(XmlParser, DeepNestingNeedsNoRecursion) {
    std::string doc;
    for (int i = 0; i < 100000; ++i) doc += "<e>";
    for (int i = 0; i < 100000; ++i) doc += "</e>";
    Outcome o = parse(doc);
    EXPECT_EQ(o.ok, 1) << o.message;
}

// Comparing each new attribute with all earlier ones would take about 20 billion comparisons for
// 200000 names. No time is asserted, so a quadratic lookup would show only as a very slow run.
TEST_F(XmlParser, ManyAttributesAndBindingsStayCheap) {
    std::string doc = "<a";
    for (int i = 0; i < 200000; ++i) doc += " a" + std::to_string(i) + "=''";
    Outcome o = parse(doc + "/>");
    EXPECT_EQ(o.ok, 1) << o.message;
    // The repeat comes after 200000 distinct names, so the check must still find one from near the
    // start.
    Outcome d = parse(doc + " a777=''/>");
    EXPECT_EQ(d.message, "Duplicate attribute 'a777'");

    std::string ns = "<a";
    for (int i = 0; i < 100000; ++i) ns += " xmlns:p" + std::to_string(i) + "='u'";
    // Uses the prefix declared last, so the lookup has to work with all 100000 bindings in place.
    Outcome n = parse(ns + "><p99999:b/></a>");
    EXPECT_EQ(n.ok, 1) << n.message;
}

// Well-formedness as xmllint judges it, for documents inside what this
// parser supports.
TEST_F(XmlParser, AgreesWithXmllintOnWellFormedness) {
    // Skips rather than fails where the tool is missing, since there is then nothing to compare
    // with.
    if (!ulmtest::run_tool("command -v xmllint >/dev/null")) GTEST_SKIP() << "xmllint not installed";
    const std::string docs[] = {
        "<a/>", "<a><b/></a>", "<a></b>", "<a/><b/>", "<a>&amp;&lt;&#65;&#x42;</a>", "<a>&#0;</a>",
        "<a b='1' b='2'/>", "<a>]]></a>", "<a><![CDATA[]]]]></a>", "<!-- c --><a/><!-- d -->",
        "<a><!-- x -- y --></a>", "<?xml version='1.0' encoding='UTF-8'?><a/>", "<a><?p d?></a>",
        "<a><?xml x?></a>", "<p:a xmlns:p='u'/>", "<a b='<'/>", "<a b='1'c='2'/>", "<a>\xC3\xA9</a>",
        "<\xC3\xA9/>", "<a\xCC\x80/>", "<\xCC\x80/>", "<a xml:lang='en'/>", "<a>x</a>y", " <a/> ",
        "<!DOCTYPE a SYSTEM 'x'><a/>", "<a/><!DOCTYPE a>", "<a><b></a></b>",
    };
    const std::string dir = ulmtest::temp_dir();
    for (const auto& d : docs) {
        // The same file is overwritten for each document. Bytes are passed as a vector, so
        // non-ASCII names reach the tool unchanged.
        ulmtest::write_file(dir + "/d.xml", std::vector<uint8_t>(d.begin(), d.end()));
        // Only the tool's success or failure counts, so its diagnostics are dropped; --nonet keeps
        // it from fetching anything over the network.
        const bool peer = ulmtest::run_tool("xmllint --noout --nonet '" + dir + "/d.xml' 2>/dev/null");
        EXPECT_EQ(parse(d).ok == 1, peer) << d;
    }
}

}  // namespace
