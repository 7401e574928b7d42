/*
 * Checks the pull reader, which hands out a document as a sequence of nodes instead of calling
 * handlers. Most tests go through pull_all, which turns each node into a short line and passes
 * back the reader's final status. The last two drive the reader by hand in the order it needs:
 * create, parse with a read callback, next until done, finish, free. A malformed document shows up
 * as an early end of the nodes plus a status, not as a special node.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/direct_host.h"
#include "util/xml/xml_support.h"

namespace {

using Lines = std::vector<std::string>;

// Adds nothing to the base, which supplies ctx_; it only gives these tests their own suite name.
class XmlReader : public ulmtest::DirectTest {};

struct PullCase {
    const char* what;
    std::string doc;
    // Expected lines in pull_all's format, such as "S p:x {urn:v}x p:y=1 z=2" for a start tag with
    // its namespace, local name and attributes.
    Lines nodes;
};

// Some rows fix rules that are easy to miss: an empty element still gives a start and an end node,
// xmlns declarations are not listed among the attributes, and an empty comment has a null text
// pointer.
TEST_F(XmlReader, NodeSequences) {
    const PullCase cases[] = {
        {"empty element", "<a/>", {"S a", "E a"}},
        {"reference joins text", "<a>x&amp;y</a>", {"S a", "T x&y", "E a"}},
        {"predefined and character references", "<a>&lt;&gt;&apos;&quot;&#x41;&#65;</a>", {"S a", "T <>'\"AA", "E a"}},
        {"unknown entity stays as written", "<a>&nbsp;</a>", {"S a", "T &nbsp;", "E a"}},
        {"whitespace between elements gives no node", "<a> <b/>\n </a>", {"S a", "S b", "E b", "E a"}},
        {"empty comment", "<a><!----></a>", {"S a", "C (null)", "E a"}},
        {"comment", "<!-- c --><a/>", {"C  c ", "S a", "E a"}},
        {"processing instruction", "<a><?pi two words?></a>", {"S a", "P pi|two words", "E a"}},
        {"processing instruction without data", "<?pi?><a/>", {"P pi|", "S a", "E a"}},
        {"attributes", "<a b='1' c=\"\"/>", {"S a b=1 c=", "E a"}},
        {"attribute whitespace becomes spaces", "<a b='x\ty\nz'/>", {"S a b=x y z", "E a"}},
        {"CDATA keeps markup", "<a><![CDATA[<b>&amp;]]]></a>", {"S a", "T <b>&amp;]", "E a"}},
        {"CR LF and CR read as LF", "<a>1\r\n2\r3</a>", {"S a", "T 1\n2\n3", "E a"}},
        {"declaration and DOCTYPE", "<?xml version=\"1.0\" standalone='yes'?>\n<!DOCTYPE a SYSTEM \"x.dtd\">\n<a/>",
         {"S a", "E a"}},
        {"namespaces", "<r xmlns='urn:u' xmlns:p='urn:v'><p:x p:y='1' z='2'/></r>",
         {"S r {urn:u}r", "S p:x {urn:v}x p:y=1 z=2", "E p:x", "E r"}},
        {"default namespace removed", "<r xmlns='urn:u'><x xmlns=''/></r>", {"S r {urn:u}r", "S x", "E x", "E r"}},
        {"UTF-8 byte-order mark without declaration", "\xEF\xBB\xBF<a>\xC3\xA9</a>", {"S a", "T \xC3\xA9", "E a"}},
        {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", {"S a", "T \xC3\xA9", "E a"}},
        {"US-ASCII", "<?xml version='1.0' encoding='us-ascii'?><a>x</a>", {"S a", "T x", "E a"}},
        {"name characters beyond ASCII", "<\xC3\xA9l\xCC\x80/>", {"S \xC3\xA9l\xCC\x80", "E \xC3\xA9l\xCC\x80"}},
    };
    for (const auto& c : cases) {
        // A value no row expects: pull_all returns before writing the status if the reader cannot
        // be created, and 99 then makes the check fail.
        uint32_t status = 99;
        EXPECT_EQ(xmltest::pull_all(c.doc, &ctx_, &status), c.nodes) << c.what;
        EXPECT_EQ(status, 0u) << c.what;
    }
}

TEST_F(XmlReader, LongTextComesInPiecesAndCdataWhole) {
    const std::string text(10000, 'x');
    auto plain = xmltest::pull_all("<a>" + text + "</a>", &ctx_);
    // Start tag, three pieces of text and end tag. "T+ " marks a piece that another one follows.
    ASSERT_EQ(plain.size(), 5u);
    EXPECT_EQ(plain[1].substr(0, 3), "T+ ");
    EXPECT_EQ(plain[2].substr(0, 3), "T+ ");
    EXPECT_EQ(plain[3].substr(0, 2), "T ");
    // The prefixes take 3 + 3 + 2 = 8 characters, so what remains must add up to the 10000 of the
    // text, with nothing lost or repeated between pieces.
    EXPECT_EQ(plain[1].size() + plain[2].size() + plain[3].size() - 8, text.size());

    auto cdata = xmltest::pull_all("<a><![CDATA[" + text + "]]></a>", &ctx_);
    ASSERT_EQ(cdata.size(), 3u);
    EXPECT_EQ(cdata[1], "T " + text);
}

TEST_F(XmlReader, FailuresEndTheNodesWithTheirCode) {
    const struct {
        const char* what;
        std::string doc;
        uint32_t status;
    } cases[] = {
        {"cut inside an element", "<a><b>x", XMLERR_TAG_NOT_CLOSED},
        {"unsupported encoding", "<?xml version='1.0' encoding='UCS-4'?><a/>", XMLERR_UNSUPPORTED_ENCODING},
        {"no document element", "", XMLERR_EXPECTED},
        {"mismatched end", "<a></b>", XMLERR_EXPECTED_FOUND},
    };
    for (const auto& c : cases) {
        uint32_t status = 0;
        // The returned nodes are ignored on purpose; only the status the reader ends with matters
        // here.
        xmltest::pull_all(c.doc, &ctx_, &status);
        EXPECT_EQ(status, c.status) << c.what;
    }
}

TEST_F(XmlReader, ReadStopsAtAnEmptyDeliveryAndCanStartAgain) {
    xml_reader_t* r = nullptr;
    ASSERT_EQ(xml_reader_create(&r, 0, &ctx_), 0u);
    // Returns 0, as mem_read does while it still fills the buffer, but delivers no bytes. The
    // reader has to take the zero count as the end of input or it would ask forever.
    auto nothing = [](void*, uint32_t, uint32_t* count, void*, host_ctx_t*) {
        *count = 0;
        return 0;
    };
    // Starting succeeds even though there is nothing to read; the error appears only when the
    // first node is asked for.
    EXPECT_EQ(xml_reader_parse(r, nothing, nullptr, nullptr, &ctx_), 1u);
    EXPECT_EQ(xml_reader_next(r, &ctx_), nullptr);
    EXPECT_EQ(r->status, XMLERR_EXPECTED);
    // Ends the failed run so that the same reader can take a second document.
    xml_reader_finish(r, &ctx_);

    xmltest::MemSource src{"<x>1</x>"};
    ASSERT_EQ(xml_reader_parse(r, xmltest::mem_read, &src, nullptr, &ctx_), 1u);
    const xml_node_t* n = xml_reader_next(r, &ctx_);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->qname, "x");
    // Without a namespace the URI is an empty string, not null, which pull_all depends on when it
    // reads the first character.
    EXPECT_STREQ(n->uri, "");
    n = xml_reader_next(r, &ctx_);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, XML_NODE_TEXT);
    EXPECT_EQ(n->length, 1u);
    EXPECT_EQ(xml_reader_finish(r, &ctx_), 1u);  // stopped early: nothing reported on finishing
    // The XMLERR_EXPECTED left by the first document must not leak into the second run.
    EXPECT_EQ(r->status, 0u);
    xml_reader_free(r, &ctx_);
}

TEST_F(XmlReader, AttributeOffsetsOfEmptyValuesAreMinusOne) {
    xml_reader_t* r = nullptr;
    ASSERT_EQ(xml_reader_create(&r, 0, &ctx_), 0u);
    xmltest::MemSource src{"<a b='1' c=''/>"};
    ASSERT_EQ(xml_reader_parse(r, xmltest::mem_read, &src, nullptr, &ctx_), 1u);
    const xml_node_t* n = xml_reader_next(r, &ctx_);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->attrs->count, 2);
    // Index 1 is the second attribute as written, the one with the empty value.
    auto* c = static_cast<const xml_attr_t*>(xml_vector_get(n->attrs, 1));
    // Attribute strings are held as offsets, with -1 standing for an empty one. Code must
    // therefore go through xml_attr_string, which also needs the reader, rather than use the
    // number directly.
    EXPECT_EQ(c->value, -1);
    EXPECT_EQ(c->uri, -1);
    EXPECT_STREQ(xml_attr_string(r, c->qname), "c");
    xml_reader_finish(r, &ctx_);
    xml_reader_free(r, &ctx_);
}

}  // namespace
