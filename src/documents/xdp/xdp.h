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

// Reader statuses (xdp_map_error turns them into module codes).
enum xdp_status : int {
    XDP_MEMBER = 0,
    XDP_END = 1,
    XDP_NO_MEMORY = 2,
    XDP_BAD_ARGS = 3,  // a listing step or extraction with no state: its open failed
    XDP_BAD_XML = 4,   // also the path and depth limits
    XDP_READ = 5,
    XDP_WRITE = 6,
    XDP_BAD_BASE64 = 9,
    XDP_SIZE_LIMIT = 10,
    XDP_UNSUPPORTED_INPUT = 12,  // an encoding the parser does not read
    XDP_TOKEN_NOT_FOUND = 13,    // a member's node is not where its record says
    XDP_ABORTED = 14,            // the host's callback stopped the extraction
};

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
[[nodiscard]] int xdp_next_entry(xdp_state_t* s, arc_member_t* m, host_file_t* f, host_ctx_t* ctx);
// Writes the open elements' path and the leaf (or none) into the member name,
// cut at its last byte; negative when the depth is out of range.
int xdp_member_path(arc_member_t* m, const xdp_state_t* s, const char* leaf);
[[nodiscard]] int xdp_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
int xdp_map_error(int code);
void xdp_close(xdp_state_t* s, host_ctx_t* ctx);
