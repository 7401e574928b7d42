#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/direct_host.h"
#include "util/xml/xml_containers.h"
#include "util/xml/xml_parser_internal.h"
#include "util/xml/xml_support.h"

namespace {

class XmlInquiries : public ulmtest::DirectTest {};

// What the start-element handler saw through the parser's inquiries.
struct Seen {
    xml_parser_t* p;
    std::vector<std::string> uris;
    std::string line;
    int32_t position = -1;
};

TEST_F(XmlInquiries, PrefixLookupsFollowTheElementsInScope) {
    xml_parser_t* p = nullptr;
    ASSERT_NE(xml_parser_create(&p, &ctx_), nullptr);
    Seen seen{p};
    p->user = &seen;
    p->on.start_element = [](void* u, const char*, const char* local, const char*, const xml_vector_t*,
                             host_ctx_t*) -> uint32_t {
        auto* s = static_cast<Seen*>(u);
        const char* q = xml_parser_namespace_uri(s->p, "q");
        const char* d = xml_parser_namespace_uri(s->p, nullptr);
        s->uris.push_back(std::string(local) + " q=" + (q ? q : "-") + " default=" + (d ? d : "-"));
        if (!std::strcmp(local, "c")) {
            int32_t len = 0;
            const char* at = xml_parser_current_line(s->p, &len);
            s->line.assign(at ? at : "", static_cast<size_t>(len));
            s->position = xml_parser_byte_position(s->p);
        }
        return 0;
    };
    const std::string doc = "<a xmlns='u'>\n <b xmlns:q='v'>\n  <c/> tail\n </b>\n <d/>\n</a>";
    xmltest::MemSource src{doc};
    EXPECT_EQ(xml_parser_parse(p, xmltest::mem_read, &src, nullptr, &ctx_), 1);
    const std::vector<std::string> want = {"a q=- default=u", "b q=v default=u", "c q=v default=u",
                                           "d q=- default=u"};
    EXPECT_EQ(seen.uris, want);
    EXPECT_EQ(seen.line, "  <c/> tail");
    EXPECT_EQ(seen.position, static_cast<int32_t>(doc.find("<c/>") + 4));
    xml_parser_free(p, &ctx_);
}

TEST_F(XmlInquiries, ErrorPositionIsReadBackAfterTheParse) {
    xml_parser_t* p = nullptr;
    ASSERT_NE(xml_parser_create(&p, &ctx_), nullptr);
    p->on.error = [](xml_parser_t*) {};
    xmltest::MemSource src{"<a>\n  \xC3\xA9\xC3\xA9<1/></a>"};
    EXPECT_EQ(xml_parser_parse(p, xmltest::mem_read, &src, nullptr, &ctx_), 0);
    EXPECT_EQ(p->error, XMLERR_INVALID_NAME);
    EXPECT_EQ(xml_parser_error_line(p), 2);
    EXPECT_EQ(xml_parser_error_column(p), 6);  // characters, not bytes: "  éé<" then the bad name
    xml_parser_free(p, &ctx_);
    EXPECT_EQ(xml_parser_error_line(nullptr), -1);
}

TEST_F(XmlInquiries, VectorInsertsAndOverwrites) {
    xml_vector_t* v = nullptr;
    ASSERT_NE(xml_vector_create(&v, 0, sizeof(int), &ctx_), nullptr);
    const int one = 1, two = 2, three = 3, nine = 9;
    ASSERT_NE(xml_vector_insert(v, 0, &two, &ctx_), nullptr);    // into an empty vector
    ASSERT_NE(xml_vector_insert(v, 0, &one, &ctx_), nullptr);    // in front
    ASSERT_NE(xml_vector_insert(v, 2, &three, &ctx_), nullptr);  // at the count: appends
    ASSERT_NE(xml_vector_insert(v, 1, nullptr, &ctx_), nullptr); // zeros
    for (int i = 0; i < 10; ++i) ASSERT_NE(xml_vector_insert(v, 2, &nine, &ctx_), nullptr);  // across growth
    EXPECT_EQ(xml_vector_insert(v, v->count + 1, &one, &ctx_), nullptr);
    EXPECT_EQ(xml_vector_insert(v, -1, &one, &ctx_), nullptr);
    ASSERT_EQ(v->count, 14);
    auto at = [&](int32_t i) { return *static_cast<int*>(xml_vector_get(v, i)); };
    EXPECT_EQ(at(0), 1);
    EXPECT_EQ(at(1), 0);
    EXPECT_EQ(at(2), 9);
    EXPECT_EQ(at(12), 2);
    EXPECT_EQ(at(13), 3);
    EXPECT_EQ(xml_vector_set(v, 13, &nine), 1);
    EXPECT_EQ(at(13), 9);
    EXPECT_EQ(xml_vector_set(v, 14, &nine), 0);
    xml_vector_destroy(v, &ctx_);
}

}  // namespace
