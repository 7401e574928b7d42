// Word 2003 XML: binData objects of the data sections listed by name and
// base64-decoded, in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/bytes.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::Bytes;

class WordXml : public ulmtest::ModuleTest {
protected:
    arc_handle_t* open_doc(const std::string& xml, int* err = nullptr) {
        return open_bytes(ulmtest::bytes_of(xml), ARCTYPE_OFFICE_XML, err);
    }
    static std::string doc(const std::string& body) {
        return "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Word.Document\"?>\n"
               "<w:wordDocument xmlns:w=\"urn:w\">" +
               body + "</w:wordDocument>";
    }
};

TEST_F(WordXml, ListsNamedObjectsOfDataSectionsAndDecodesThem) {
    arc_handle_t* h = open_path(ulmtest::fixture("wordxml/word.xml"), ARCTYPE_OFFICE_XML);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    // hidden.bin is not its section's first element; a 128-byte name is
    // dropped, and so is a missing one: that object is listed with no name,
    // and after.bin, behind it, still is.
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].member.name, "oledata.mso");
    EXPECT_EQ(all[1].member.name, "");
    EXPECT_EQ(all[2].member.name, "dir/sub/editdata.mso");
    EXPECT_EQ(all[3].member.name, "");
    EXPECT_EQ(all[4].member.name, "after.bin");
    Bytes ole = ulmtest::fixture_bytes("wordxml/ole.bin"), macro = ulmtest::fixture_bytes("wordxml/macro.bin");
    EXPECT_EQ(all[0].bytes, ole);
    EXPECT_EQ(all[1].bytes, macro);
    EXPECT_EQ(all[2].bytes, macro);
    EXPECT_EQ(all[3].bytes, ole);
    EXPECT_EQ(all[4].bytes, ole);
    for (auto& e : all) {
        EXPECT_EQ(e.rc, 0);
        EXPECT_EQ(e.member.kind, ARCKIND_FILE);
    }

    int err = 0;
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(api()->get_member_info(m)->charset, "UTF-8");
}

// A document that breaks off (cut, or a byte that is no UTF-8) is damaged:
// the object it breaks in fails with what decoded kept, the listing ends with
// the same error, and no object after the break is lost unseen.
TEST_F(WordXml, DocumentBrokenInsideAnObjectIsTold) {
    const Bytes ole = ulmtest::fixture_bytes("wordxml/ole.bin"), macro = ulmtest::fixture_bytes("wordxml/macro.bin");
    struct {
        const char* file;
        size_t members;
        int list_end, first_rc, last_rc;
        size_t last_kept;  // bytes of the last object written
    } cases[] = {
        {"objects.xml", 2, 0, 0, 0, macro.size()},
        {"cut-in-object.xml", 2, ARCERR_BAD_FORMAT, 0, ARCERR_BAD_FORMAT, 0},
        {"not-utf8.xml", 1, ARCERR_BAD_FORMAT, ARCERR_BAD_FORMAT, ARCERR_BAD_FORMAT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("wordxml/") + c.file), ARCTYPE_OFFICE_XML);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, c.list_end);
        ASSERT_EQ(all.size(), c.members);
        EXPECT_EQ(all[0].member.name, "oledata.mso");
        EXPECT_EQ(all[0].rc, c.first_rc);
        if (c.first_rc == 0) EXPECT_EQ(all[0].bytes, ole);
        EXPECT_EQ(all.back().rc, c.last_rc);
        EXPECT_EQ(all.back().bytes.size(), c.last_kept);
        const Bytes& last = c.members == 2 ? macro : ole;
        EXPECT_TRUE(std::equal(all.back().bytes.begin(), all.back().bytes.end(), last.begin()));
        close(h);
    }
}

TEST_F(WordXml, ExtractionOutOfListingOrderGivesTheSameBytes) {
    arc_handle_t* h = open_path(ulmtest::fixture("wordxml/word.xml"), ARCTYPE_OFFICE_XML);
    ASSERT_NE(h, nullptr);
    Bytes last, first;
    EXPECT_EQ(extract(h, 2, &last), 0);
    EXPECT_EQ(extract(h, 0, &first), 0);
    EXPECT_EQ(last, ulmtest::fixture_bytes("wordxml/macro.bin"));
    EXPECT_EQ(first, ulmtest::fixture_bytes("wordxml/ole.bin"));
}

TEST_F(WordXml, LargeObjectSplitIntoContinuedTextDecodesAsOneStream) {
    Bytes payload(300 * 1024);
    uint32_t x = 12345;
    for (auto& b : payload) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    arc_handle_t* h = open_doc(doc("<w:docOleData><w:binData w:name=\"big.bin\">" + ulmtest::base64_of(payload) +
                                   "</w:binData></w:docOleData>"));
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(all[0].bytes, payload);
}

TEST_F(WordXml, DocumentsWithoutObjectsOrNotXmlListNothing) {
    for (const std::string text : {doc("<w:body/>"), std::string("\x01\x02 not xml at all <<<"), std::string()}) {
        arc_handle_t* h = open_doc(text);
        if (!h) continue;  // nothing to open is as good as nothing listed
        EXPECT_TRUE(list(h).empty());
    }
}

TEST_F(WordXml, CommandLineExtractsBelowTheOutputDirectory) {
    if (ulmtest::cli_path().empty()) GTEST_SKIP() << "ulm-cli not built";
    std::string dir = ulmtest::temp_dir();
    auto r = ulmtest::run_cli({"extract", "--type", "45", ulmtest::fixture("wordxml/word.xml"), dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ulmtest::read_file(dir + "/oledata.mso"), ulmtest::fixture_bytes("wordxml/ole.bin"));
    EXPECT_EQ(ulmtest::read_file(dir + "/dir/sub/editdata.mso"), ulmtest::fixture_bytes("wordxml/macro.bin"));
    EXPECT_EQ(ulmtest::read_file(dir + "/after.bin"), ulmtest::fixture_bytes("wordxml/ole.bin"));
}

class WordXmlDamage : public ulmtest::DamageTest {};

// Flips and cuts of a plain document are told wherever the document tells
// them: a break in the XML (a cut, a byte that is no text, tags that no
// longer match) or an object that lost its name. A base64 symbol changed into
// another gives other bytes that nothing in the format can tell.
TEST_F(WordXmlDamage, NoDamagedCopyCalledWhole) {
    expect_damage_told("wordxml/objects.xml", ARCTYPE_OFFICE_XML, {.bytes_unchecked = true});
}

}  // namespace
