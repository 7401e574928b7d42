// What a parser's user may ask between steps: where the last error was, the
// line of input being read, the byte position in the window, and the URI a
// prefix is bound to. The pull reader asks none of these (it reports the
// message alone); they exist for diagnostics and for callers that drive the
// parser's handlers themselves.
#include "util/xml/xml_parser_internal.h"

int32_t xml_parser_error_line(const xml_parser_t* p) { return p ? p->error_line : -1; }

int32_t xml_parser_error_column(const xml_parser_t* p) { return p ? p->error_column : -1; }

const char* xml_parser_current_line(const xml_parser_t* p, int32_t* len) {
    *len = 0;
    const xml_input_t* in = p ? p->input : nullptr;
    if (!in || !in->buf || in->cursor > in->length) return nullptr;
    // The window keeps the current line from its start while the cursor is
    // near the front; further on, the column was reset where input was dropped.
    int32_t from = in->cursor - in->pos->column;
    if (from < 0) from = 0;
    int32_t to = in->cursor;
    while (to < in->length && in->buf[to] != '\n') ++to;
    *len = to - from;
    return reinterpret_cast<const char*>(in->buf + from);
}

int32_t xml_parser_byte_position(const xml_parser_t* p) {
    return p && p->input && p->input->buf ? p->input->cursor : -1;
}

const char* xml_parser_namespace_uri(const xml_parser_t* p, const char* prefix) {
    if (!p || !p->context || !p->context->current) return nullptr;
    const auto* b = static_cast<const xml_ns_binding_t*>(xml_htable_find(p->context->current, prefix ? prefix : "xmlns"));
    return b ? b->uri : nullptr;
}
