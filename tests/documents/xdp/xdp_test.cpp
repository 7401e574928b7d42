// XDP: the document tree as members, base64 content decoded, members
// extracted from the live reader or from a fresh parse alike.
#include <gtest/gtest.h>

#include <string>

#include "support/bytes.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::Bytes;

class Xdp : public ulmtest::ModuleTest {
protected:
    // The type is passed in, so these tests do not depend on what detection makes of a short
    // inline document.
    arc_handle_t* open_xml(const std::string& xml) {
        return open_bytes(ulmtest::bytes_of(xml), ARCTYPE_XDP);
    }
    // Each closing tag is put in front of those gathered so far, so the innermost closes first:
    // nested(2, "x") opens l0, opens l1, writes x, closes l1 and then closes l0.
    static std::string nested(int levels, const std::string& inner = "") {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<l" + std::to_string(i) + ">";
            close = "</l" + std::to_string(i) + ">" + close;
        }
        return "<?xml version=\"1.0\"?>" + open + inner + close;
    }
    static std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
};

TEST_F(Xdp, ListsTheTreeAndExtractsEveryKindOfMember) {
    arc_handle_t* h = open_path(ulmtest::fixture("xdp/form.xdp"), ARCTYPE_XDP);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    const std::string e31(31, 'e');
    struct Want {
        std::string name;
        uint32_t kind;
        std::string bytes;  // what extraction gives (directories: nothing)
    };
    // An element is listed twice, as a directory where it opens and again where it closes, with
    // its attributes, text and children in between. An attribute is a member under its own name,
    // and an element's text is a member called VALUE.
    const Want want[] = {
        {"xdp:xdp/", ARCKIND_DIR, ""},
        {"xdp:xdp/timeStamp", ARCKIND_FILE, "2026-12-15"},
        {"xdp:xdp/PI", ARCKIND_FILE, "generator=\"hand\" APIVersion=\"3.0\""},
        {"xdp:xdp/COMMENT", ARCKIND_COMMENT, " a comment "},
        {"xdp:xdp/template/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/script/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/script/contentType", ARCKIND_FILE, "application/x-javascript"},
        {"xdp:xdp/template/script/VALUE", ARCKIND_FILE, "app.alert(\"hi\");"},
        {"xdp:xdp/template/script/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/ImageData/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/ImageData/VALUE", ARCKIND_FILE, text_of(ulmtest::fixture_bytes("xdp/image.bin"))},
        {"xdp:xdp/template/ImageData/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/chunk1/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/chunk1/VALUE", ARCKIND_FILE, "chunk bytes"},
        {"xdp:xdp/template/chunk1/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/" + e31 + "/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/" + e31 + "/a", ARCKIND_FILE, "1"},
        {"xdp:xdp/template/" + e31 + "/b", ARCKIND_FILE, "two"},
        {"xdp:xdp/template/" + e31 + "/VALUE", ARCKIND_FILE, "deep"},
        {"xdp:xdp/template/" + e31 + "/", ARCKIND_DIR, ""},
        {"xdp:xdp/template/", ARCKIND_DIR, ""},
        {"xdp:xdp/", ARCKIND_DIR, ""},
    };
    // A different count must stop the test here, because the loop uses one index for both lists.
    ASSERT_EQ(all.size(), std::size(want));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(all[i].member.name, want[i].name);
        EXPECT_EQ(all[i].member.kind, want[i].kind);
        EXPECT_EQ(all[i].rc, 0);
        EXPECT_EQ(text_of(all[i].bytes), want[i].bytes);
        // The flag of value 4 is set on members that carry content, comments included, and clear
        // on directories.
        EXPECT_EQ(all[i].member.flags & 4, want[i].kind == ARCKIND_DIR ? 0u : 4u);
    }
}

TEST_F(Xdp, OlderMembersExtractFromAFreshParse) {
    arc_handle_t* h = open_path(ulmtest::fixture("xdp/form.xdp"), ARCTYPE_XDP);
    ASSERT_NE(h, nullptr);
    Bytes late, early, again;
    // Indexes count from 0 in listing order, closing entries included. Going from 13 back to 1 and
    // on to 13 again must give the same bytes as the first time.
    EXPECT_EQ(extract(h, 13, &late), 0);   // chunk1/VALUE
    EXPECT_EQ(extract(h, 1, &early), 0);   // the timeStamp attribute
    EXPECT_EQ(extract(h, 13, &again), 0);
    EXPECT_EQ(text_of(late), "chunk bytes");
    EXPECT_EQ(text_of(early), "2026-12-15");
    EXPECT_EQ(again, late);
}

TEST_F(Xdp, TwentyNineLevelsListAndTheThirtiethIsAFormatError) {
    // Each level gives an opening and a closing entry, so 29 levels make 2 * 29 = 58 members.
    arc_handle_t* ok = open_xml(nested(29));
    ASSERT_NE(ok, nullptr);
    int end = -1;
    auto members = list(ok, &end);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(members.size(), 58u);

    // The depth shows only while listing, so the open still succeeds. The first 29 levels give
    // their opening entries, then level 30 ends the listing before any element has closed, hence
    // 29 members.
    arc_handle_t* deep = open_xml(nested(30));
    ASSERT_NE(deep, nullptr);
    members = list(deep, &end);
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    EXPECT_EQ(members.size(), 29u);
}

TEST_F(Xdp, AttributeIndexesPastTwoHundredFiftyFiveExtractTheirOwnValue) {
    std::string attrs;
    for (int i = 0; i < 300; ++i) attrs += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    arc_handle_t* h = open_xml("<?xml version=\"1.0\"?><root" + attrs + "/>");
    ASSERT_NE(h, nullptr);
    auto members = list(h);
    // The root's opening entry, 300 attributes and its closing entry make 302, so attribute aN
    // stands at index N + 1.
    ASSERT_EQ(members.size(), 302u);
    EXPECT_EQ(members[300].name, "root/a299");
    Bytes v;
    // Listed long before, so this one comes from a fresh parse.
    EXPECT_EQ(extract(h, 301, &v), 0);
    // An attribute index kept in one byte would turn 299 into 43 and give v43 here.
    EXPECT_EQ(extract(h, 300, &v), 0);
    EXPECT_EQ(text_of(v), "v299");
    // A step back to a low index, where a44 stands at 45 behind the opening entry.
    EXPECT_EQ(extract(h, 45, &v), 0);
    EXPECT_EQ(text_of(v), "v44");
}

TEST_F(Xdp, MixedContentAfterLongTextKeepsTheTreeInStep) {
    // The long text reaches the listing in pieces; what follows it inside the
    // same element (a nested element, more text) is passed over up to that
    // element's own end, and the listing goes on with its sibling.
    std::string long_text(200 * 1024, 'x');
    arc_handle_t* h = open_xml("<?xml version=\"1.0\"?><r><a>" + long_text + "<b><c/></b>tail</a><d/></r>");
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    std::vector<std::string> names;
    for (auto& e : all) names.push_back(e.member.name);
    // r/a/ stands here once and not twice: its end is consumed while the rest of its content is
    // passed over, so it gets no closing entry. The empty element d still gets both of its
    // entries.
    EXPECT_EQ(names, (std::vector<std::string>{"r/", "r/a/", "r/a/VALUE", "r/d/", "r/d/", "r/"}));
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[2].member.size, 0u);  // continued text lists no size
    // Extraction joins all the pieces, 200 * 1024 = 204800 characters, although the listing could
    // give no size.
    EXPECT_EQ(all[2].bytes.size(), long_text.size());
    // Listing alone (no extraction reading ahead) passes over the same nodes.
    std::vector<std::string> listed;
    for (auto& m : list(h)) listed.push_back(m.name);
    EXPECT_EQ(listed, names);
}

TEST_F(Xdp, ContinuedBase64TextDecodesAcrossNodes) {
    // 153600 bytes become 204800 base64 characters, as long as the text of the test above, so this
    // text arrives in pieces too.
    Bytes payload(150 * 1024);
    // The shift changes the pattern every 512 bytes; i * 7 alone would repeat every 256, and a
    // lost or doubled block could go unnoticed.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    // ImageX has no attributes, so its text must be taken for base64 without one saying so.
    arc_handle_t* h = open_xml("<?xml version=\"1.0\"?><r><ImageX>" + ulmtest::base64_of(payload) + "</ImageX></r>");
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[2].member.name, "r/ImageX/VALUE");
    EXPECT_EQ(all[2].rc, 0);
    EXPECT_EQ(all[2].bytes, payload);
}

TEST_F(Xdp, LongPathsAreCutAtTheNameField) {
    std::string attr(1100, 'n');
    arc_handle_t* h = open_xml("<?xml version=\"1.0\"?><r " + attr + "=\"1\"/>");
    ASSERT_NE(h, nullptr);
    auto members = list(h);
    ASSERT_GE(members.size(), 2u);
    // The full path would be 2 + 1100 = 1102 characters. It is cut to 1023 and the member is still
    // listed.
    EXPECT_EQ(members[1].name.size(), 1023u);
}

TEST_F(Xdp, BrokenXmlEndsTheListingWithAFormatError) {
    arc_handle_t* h = open_xml("<?xml version=\"1.0\"?><r><a></b></r>");
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto members = list(h, &end);
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    // r and a are listed as they open; the wrong closing tag then ends the listing, so neither
    // gets a closing entry.
    EXPECT_EQ(members.size(), 2u);
}

}  // namespace
