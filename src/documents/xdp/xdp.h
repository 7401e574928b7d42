// XDP documents (XML Data Package): the whole document tree as members.
// Elements are directory members (one at their start, one at their end);
// attributes, text runs, comments and processing instructions are file
// members whose path is the chain of enclosing element names. Text under an
// element named "Image..." or "chunk..." is base64 and decoded on extraction.
//
// A member's data offset is the number of nodes read when it was produced:
// the member listed last extracts from the live reader, any other from a
// fresh parse that reads exactly that many nodes.
//
// Per-format value: low byte the node kind (1 start, 2 end, 3 text, 4
// comment, 5 processing instruction, 100 attribute); 0x100 base64 text; an
// attribute's index within its element from bit 16 up.
//
// The folder's files: xdp.cpp, the row, the listing and extraction;
// xdp_probe.h/.cpp, the scanner's tests (the XDP element, or a declaration
// naming it).
#pragma once

#include <cstdint>

#include "core/format.h"
#include "codecs/base64.h"
#include "documents/xml_file_input.h"
#include "util/xml/xml_reader.h"

// Every function answers the module's codes: ARCERR_BAD_HANDLE for a
// listing step or extraction with no state (its open failed),
// ARCERR_BAD_FORMAT for a document the parser stops in and for the path and
// depth limits, ARCERR_UNSUPPORTED_TYPE for an encoding the parser does not
// read, ARCERR_BAD_DATA for base64 text the decoder stops in, and
// ARCERR_NOT_FOUND for a member's node that is not where its record says.

enum : uint32_t {
    XDP_MAX_DEPTH = 30,  // name stack entries; depth stays below it
    XDP_NAME_BYTES = 32,
    XDP_KIND_ATTRIBUTE = 100,
    XDP_BASE64_TEXT = 0x100,
};

struct xdp_state_t {
    xml_reader_t* reader;
    const xml_node_t* current;  // the last node the reader gave
    uint32_t attrs_left;        // attributes of the current element still to list
    uint32_t attr_index;        // the next of them
    uint32_t depth;             // open elements
    char names[XDP_MAX_DEPTH][XDP_NAME_BYTES];
    uint8_t pending_end;        // a continued text's element end is still ahead
    uint8_t current_unread;     // an extraction read ahead to the current node
    b64_stream_t* decoder;
    uint32_t tokens;            // nodes read
    XmlFileInput input;         // what the live reader reads, and where it stands
};

[[nodiscard]] int xdp_open(xdp_state_t** out, host_file_t* f, host_ctx_t* ctx);
// The pull reader's input callback; input is an XmlFileInput.
int xdp_read_input(void* buf, uint32_t max, uint32_t* count, void* input, host_ctx_t* ctx);
// The next member; *listed is false, with ARCERR_OK, at the document's end.
[[nodiscard]] int xdp_next_entry(xdp_state_t* s, arc_member_t* m, host_file_t* f, host_ctx_t* ctx, bool* listed);
// Writes the open elements' path and the leaf (or none) into the member name,
// cut at its last byte; ARCERR_BAD_FORMAT, the name untouched, when the depth
// is out of range.
[[nodiscard]] int xdp_member_path(arc_member_t* m, const xdp_state_t* s, const char* leaf);
[[nodiscard]] int xdp_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
void xdp_close(xdp_state_t* s, host_ctx_t* ctx);
