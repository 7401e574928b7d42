// Drives the XML parser and the pull reader over documents held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_ctx.h"
#include "util/xml/xml_parser.h"
#include "util/xml/xml_reader.h"

namespace xmltest {

struct MemSource {
    std::string bytes;
    size_t at = 0;
    size_t block_limit = SIZE_MAX;  // deliver at most this many bytes a call
};

inline int mem_read(void* buf, uint32_t max, uint32_t* count, void* user, host_ctx_t*) {
    auto* s = static_cast<MemSource*>(user);
    size_t n = s->bytes.size() - s->at;
    if (n > max) n = max;
    std::copy(s->bytes.begin() + static_cast<long>(s->at), s->bytes.begin() + static_cast<long>(s->at + n),
              static_cast<char*>(buf));
    s->at += n;
    *count = static_cast<uint32_t>(n);
    return n < max ? 1 : 0;
}

// The nodes a document gives through the pull reader, one line each:
// "S qname uri=... [a=v ...]", "E qname", "T text" (+ when continued),
// "C text", "P target|data"; then "status N".
inline std::vector<std::string> pull_all(const std::string& doc, host_ctx_t* ctx, uint32_t* status = nullptr) {
    std::vector<std::string> out;
    xml_reader_t* r = nullptr;
    if (xml_reader_create(&r, 0, ctx) != 0) return {"create failed"};
    MemSource src{doc};
    if (xml_reader_parse(r, mem_read, &src, nullptr, ctx)) {
        while (const xml_node_t* n = xml_reader_next(r, ctx)) {
            switch (n->kind) {
                case XML_NODE_START: {
                    std::string s = std::string("S ") + n->qname;
                    if (*n->uri) s += std::string(" {") + n->uri + "}" + n->local;
                    for (int32_t i = 0; i < n->attrs->count; ++i) {
                        auto* a = static_cast<const xml_attr_t*>(xml_vector_get(n->attrs, i));
                        s += std::string(" ") + xml_attr_string(r, a->qname) + "=" + xml_attr_string(r, a->value);
                    }
                    out.push_back(s);
                    break;
                }
                case XML_NODE_END: out.push_back(std::string("E ") + n->qname); break;
                case XML_NODE_TEXT:
                    out.push_back(std::string(n->continued ? "T+ " : "T ") + std::string(n->text, n->length));
                    break;
                case XML_NODE_COMMENT:
                    out.push_back(n->text ? "C " + std::string(n->text, n->length) : std::string("C (null)"));
                    break;
                case XML_NODE_PI: out.push_back(std::string("P ") + n->target + "|" + n->data); break;
            }
        }
    }
    if (status) *status = r->status;
    xml_reader_finish(r, ctx);
    xml_reader_free(r, ctx);
    return out;
}

}  // namespace xmltest
