/*
 * Parses small documents from memory and checks what the parser's state tells a caller: the
 * namespace bindings in scope as an element starts, and the error position once a parse has
 * failed. The handler gets the parser's user pointer, through which it records what it sees.
 */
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

// What the start-element handler saw: the URI each prefix is bound to in
// the element (a null prefix: the default namespace).
struct Seen {
    xml_parser_t* p;
    std::vector<std::string> uris;
    const char* bound(const char* prefix) const {
        const xml_htable_t* scope = p->context ? p->context->current : nullptr;
        // The default namespace sits in the same table under the key "xmlns", so a null prefix is
        // looked up by that name.
        const auto* b = scope ? static_cast<const xml_ns_binding_t*>(xml_htable_find(scope, prefix ? prefix : "xmlns"))
                              : nullptr;
        return b ? b->uri : nullptr;
    }
};

TEST_F(XmlInquiries, PrefixBindingsFollowTheElementsInScope) {
    xml_parser_t* p = nullptr;
    ASSERT_NE(xml_parser_create(&p, &ctx_), nullptr);
    Seen seen{p};
    p->user = &seen;
    p->on.start_element = [](void* u, const char*, const char* local, const char*, const xml_vector_t*,
                             host_ctx_t*) -> uint32_t {
        auto* s = static_cast<Seen*>(u);
        const char* q = s->bound("q");
        const char* d = s->bound(nullptr);
        s->uris.push_back(std::string(local) + " q=" + (q ? q : "-") + " default=" + (d ? d : "-"));
        return 0;
    };
    const std::string doc = "<a xmlns='u'>\n <b xmlns:q='v'>\n  <c/> tail\n </b>\n <d/>\n</a>";
    xmltest::MemSource src{doc};
    EXPECT_EQ(xml_parser_parse(p, xmltest::mem_read, &src, nullptr, &ctx_), 1);
    // The handler already sees the bindings its own element declares. The element c inherits q
    // from b, and d no longer has it because b has closed.
    const std::vector<std::string> want = {"a q=- default=u", "b q=v default=u", "c q=v default=u",
                                           "d q=- default=u"};
    EXPECT_EQ(seen.uris, want);
    xml_parser_free(p, &ctx_);
}

TEST_F(XmlInquiries, ErrorPositionIsReadBackAfterTheParse) {
    xml_parser_t* p = nullptr;
    ASSERT_NE(xml_parser_create(&p, &ctx_), nullptr);
    p->on.error = [](xml_parser_t*) {};
    xmltest::MemSource src{"<a>\n  \xC3\xA9\xC3\xA9<1/></a>"};
    EXPECT_EQ(xml_parser_parse(p, xmltest::mem_read, &src, nullptr, &ctx_), 0);
    EXPECT_EQ(p->error, XMLERR_INVALID_NAME);
    EXPECT_EQ(p->error_line, 2);
    // Two spaces, two accented letters and '<' make 5 characters, so the '1' is the sixth; counted
    // in bytes it would be the eighth.
    EXPECT_EQ(p->error_column, 6);  // characters, not bytes: "  éé<" then the bad name
    xml_parser_free(p, &ctx_);
}

}  // namespace
