// Word 2003 XML documents: the binary objects embedded as base64 text in
// binData elements of docOleData and docSuppData sections, one member each,
// named by the element's "name" attribute and decoded on extraction.
//
// A member's data offset is the index (from 1) of its binData start node in
// the document's node sequence: extraction parses the document again and
// reads exactly that many nodes, so members extract in any order.
//
// The folder's files: wordxml.cpp, the row, the listing and extraction;
// wordxml_probe.h/.cpp, the scanner's test (the declaration and Word's
// processing instruction).
#pragma once

#include <cstdint>

#include "core/format.h"
#include "documents/xml_file_input.h"
#include "util/xml/xml_reader.h"

struct wordxml_name_t {
    char name[128];  // NUL-terminated; empty when absent or too long
    uint64_t length;
    uint64_t token;  // index of the binData start node
};

struct wordxml_state_t {
    progress_t* progress;
    xml_reader_t* reader;
    uint8_t reader_open;
    uint64_t tokens;  // nodes read since the start
    uint8_t at_end;
    wordxml_name_t rec;
    XmlFileInput input;  // what the reader reads, and where it stands
};

[[nodiscard]] wordxml_state_t* wordxml_create(progress_t* progress, host_ctx_t* ctx);
void wordxml_free(wordxml_state_t* s, host_ctx_t* ctx);
void wordxml_finish_reader(wordxml_state_t* s, host_ctx_t* ctx);
// Starts the listing over from the document's start: ARCERR_OK, or
// ARCERR_UNSUPPORTED_TYPE when the document cannot be started.
[[nodiscard]] int wordxml_rewind(wordxml_state_t* s, host_file_t* f, host_ctx_t* ctx);
// The pull reader's input callback; input is an XmlFileInput.
int wordxml_read_input(void* buf, uint32_t max, uint32_t* count, void* input, host_ctx_t* ctx);
// The next binData element of a data section, or null at the end. An element
// without a name attribute, or with one of 128 bytes or more, gives an empty
// name.
[[nodiscard]] const wordxml_name_t* wordxml_next_bindata(wordxml_state_t* s, host_ctx_t* ctx);
int wordxml_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
