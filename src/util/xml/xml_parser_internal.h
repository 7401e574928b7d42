// What the parser's source files share: the parse context and the helpers
// over the input. Not for users of the parser.
#pragma once

#include <cstdint>

#include "util/xml/xml_parser.h"

// A namespace binding made by an element. Bindings live on a stack: a prefix
// maps (in `current`) to its innermost binding, which remembers the one it
// shadows, and popping an element undoes its bindings. Lookups cost the same
// as with a table per element, and deep documents that declare many
// namespaces cost no copying.
struct xml_ns_binding_t {
    const char* prefix;       // "xmlns" for the default namespace
    const char* uri;          // "" removes the default binding
    int32_t depth;            // element depth that made it
    xml_ns_binding_t* shadowed;
};

struct xml_frame_t {
    xml_sbuf_t name;          // qualified name, NUL, prefix, NUL
    int32_t colon;            // -1 without prefix
    int32_t bindings_before;  // binding stack height before the element
};

struct xml_context_t {
    xml_htable_t* current;    // prefix -> innermost binding, null until needed
    xml_vector_t* bindings;   // xml_ns_binding_t* in the order made
    xml_htable_t* duplicates; // qualified names of the tag being read
    xml_vector_t* attrs;      // xml_attr_entry_t
    xml_vector_t* elements;   // xml_frame_t
    xml_sbuf_t text;
    xml_pool_t* pool;
    uint8_t doctype_seen;
    uint8_t content_started;  // the start-document handler has run
    uint8_t cut_run;          // the current run of text was reported in part
    xml_sbuf_t doctype_ids;
};

enum : int32_t { XML_TEXT_PIECE = 4091, XML_VALUE_MAX = 524288 };

// Records an error unless one is recorded already; answers 0 for `return`.
int xml_fail(xml_parser_t* p, uint32_t code, const char* a = nullptr, const char* b = nullptr);
// Calls a handler result through: 1 from a handler aborts the parse.
int xml_handler_ok(xml_parser_t* p, uint32_t result);

// Steps over n ASCII bytes known to hold no line end.
void xml_skip_ascii(xml_parser_t* p, int32_t n);
// Whether the next bytes are s (filling as needed); records input failures.
bool xml_looking_at(xml_parser_t* p, const char* s, host_ctx_t* ctx);
// Skips whitespace; answers how many characters were skipped, -1 on failure.
int32_t xml_skip_space(xml_parser_t* p, host_ctx_t* ctx);

enum class NameRead { Ok, Empty, Failed };
// Reads a name up to whitespace or one of the ASCII stop characters (not
// taken), into out (terminated). Empty: the first character stops it; the
// end of input records 11 "Name"; a character that is not a name character 4.
NameRead xml_read_name(xml_parser_t* p, xml_sbuf_t* out, const char* stops, host_ctx_t* ctx);
// After '&': appends the reference's value; clears *ws_only unless it is a
// character reference to whitespace. 1 or 0 (recorded).
int xml_read_reference(xml_parser_t* p, xml_sbuf_t* out, bool* ws_only, host_ctx_t* ctx);

int xml_parse_start_tag(xml_parser_t* p, host_ctx_t* ctx);
int xml_parse_end_tag(xml_parser_t* p, host_ctx_t* ctx);
int xml_parse_cdata(xml_parser_t* p, host_ctx_t* ctx);
int xml_parse_pi(xml_parser_t* p, host_ctx_t* ctx);
int xml_parse_comment(xml_parser_t* p, host_ctx_t* ctx);
int xml_parse_doctype(xml_parser_t* p, host_ctx_t* ctx);
void xml_pop_element(xml_parser_t* p, host_ctx_t* ctx);
void xml_release_attrs(xml_parser_t* p, host_ctx_t* ctx);
void xml_drop_bindings(xml_parser_t* p, int32_t keep, host_ctx_t* ctx);
