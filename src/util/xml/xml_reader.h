// The pull reader: the XML parser in pull mode, with handlers that queue what
// the parser reports as nodes, handed out one at a time. A node's strings
// live in the reader's pools and stay valid until xml_reader_next has to
// parse further input; consumers copy what they keep.
//
//   xml_reader_create(&r, 0, ctx);
//   if (!xml_reader_parse(r, read, user, nullptr, ctx)) -> r->status
//   while ((n = xml_reader_next(r, ctx))) ...
//   xml_reader_finish(r, ctx); xml_reader_free(r, ctx);
#pragma once

#include <cstdint>

#include "util/xml/xml_parser.h"

enum : uint32_t {
    XML_NODE_START = 1,
    XML_NODE_END = 2,
    XML_NODE_TEXT = 3,      // character data and CDATA sections alike
    XML_NODE_COMMENT = 4,
    XML_NODE_PI = 5,
};

// Offsets into the reader's attribute pool (attr_pool.data + offset); -1 is
// the empty string.
struct xml_attr_t {
    int32_t uri;
    int32_t local;
    int32_t qname;
    int32_t value;
};

struct xml_node_t {
    uint32_t kind;
    uint32_t continued;     // text: the character data goes on in the next node
    union {
        const char* uri;    // start, end
        const char* text;   // text, comment (null for an empty comment)
        const char* target; // processing instruction
    };
    union {
        const char* local;  // start, end
        uint32_t length;    // text, comment
        const char* data;   // processing instruction
    };
    const char* qname;      // start, end: the name as written
    int32_t uri_at, local_at, qname_at;  // name pool offsets (or text pool for PIs)
    int32_t text_at;        // text pool offset of a text, comment or PI
    const xml_vector_t* attrs;  // start: xml_attr_t
};

struct xml_reader_t;
using xml_reader_error_fn = void (*)(xml_reader_t* reader);

struct xml_reader_t {
    xml_parser_t* parser;
    uint32_t next;
    uint32_t status;        // parser error code of the last error; 20 reads as 1
    xml_sbuf_t text_pool;
    xml_sbuf_t name_pool;
    xml_sbuf_t attr_pool;
    xml_vector_t* attrs;
    xml_vector_t* queue;
    xml_reader_error_fn on_error;
    int32_t last_step;
};

// 0, 2 for missing arguments, 1 without memory (*out stays null).
uint32_t xml_reader_create(xml_reader_t** out, int raw, host_ctx_t* ctx);
// Starts a document: 1, or 0 with the status set.
uint32_t xml_reader_parse(xml_reader_t* r, xml_read_fn read, void* user, const char* encoding, host_ctx_t* ctx);
const xml_node_t* xml_reader_next(xml_reader_t* r, host_ctx_t* ctx);
// Finishes the document without changing the status; 1 when the parser
// holds no error.
uint32_t xml_reader_finish(xml_reader_t* r, host_ctx_t* ctx);
void xml_reader_free(xml_reader_t* r, host_ctx_t* ctx);
// The string at an attribute-pool offset.
inline const char* xml_attr_string(const xml_reader_t* r, int32_t at) {
    return at < 0 || !r->attr_pool.data ? "" : r->attr_pool.data + at;
}
