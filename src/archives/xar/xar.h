// XAR archives: a 28-byte big-endian header, a zlib-compressed XML table of
// contents, then the heap that holds the members' data.
//
//   0  "xar!"
//   4  u16 header size        the TOC starts at max(header size, 28)
//   6  u16 version            kept, not checked
//   8  u64 TOC compressed length (not 0)
//  16  u64 TOC expanded length (at most 8 MiB)
//  24  u32 checksum algorithm kept, not checked
//
// The TOC is inflated whole and read with the XML pull reader into a tree of
// <file> nodes; each node's <data> gives the member's stored length, expanded
// size, offset (relative to the heap, which follows the compressed TOC) and
// encoding (stored, zlib or bzip2). The tree is flattened in pre-order and
// given full paths; nodes without children are the members. No checksum is
// verified.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "host/host_ctx.h"
#include "util/xml/xml_reader.h"

enum : int32_t {
    XAR_TYPE_DIR = 0,
    XAR_TYPE_FILE = 1,
    XAR_TYPE_HARDLINK = 2,
    XAR_TYPE_SYMLINK = 3,
    XAR_TYPE_OTHER = -1,
};

enum : int32_t {
    XAR_ENC_STORED = 0,
    XAR_ENC_ZLIB = 1,
    XAR_ENC_BZIP2 = 2,
    XAR_ENC_OTHER = -1,
};

// The reader's own statuses; xar_map_status gives the module's codes.
enum : int {
    XAR_NO_PROGRESS = -1,
    XAR_OK = 0,
    XAR_BAD_ARGS = 1,
    XAR_UNSUPPORTED = 2,   // TOC too large, nesting too deep
    XAR_BAD_CODEC = 3,
    XAR_BAD_TOC = 4,
    XAR_BAD_DATA = 5,
    XAR_NO_MEMORY = 6,
    XAR_READ = 7,
    XAR_WRITE = 8,
    XAR_SEEK = 9,
    XAR_SIZE_LIMIT = 10,
    XAR_ABORTED = 11,
};

constexpr uint64_t XAR_TOC_MAX = 8u << 20;
constexpr int32_t XAR_DEPTH_MAX = 1000;
constexpr uint32_t XAR_PATH_MAX = 1023;

struct xar_node_t {
    int32_t type;
    uint64_t length;        // stored bytes
    uint64_t size;          // expanded bytes
    uint64_t offset;        // absolute: heap start + the TOC's offset
    int32_t encoding;
    char* name;             // host memory; the full path once paths are built
    xar_node_t* parent;
    xar_node_t* first_child;
    xar_node_t* last_child;
    xar_node_t* next;
};

struct xar_state_t {
    uint32_t header_size;
    uint32_t version;
    uint64_t toc_packed;
    uint64_t toc_size;
    uint32_t checksum_alg;
    uint8_t* toc;
    uint64_t toc_len;
    uint64_t toc_pos;
    xml_reader_t* reader;
    xar_node_t* first;      // top-level nodes
    xar_node_t* last;
    uint32_t count;
    xar_node_t** nodes;     // pre-order
    uint64_t cursor;
    uint64_t heap_start;
    xar_node_t* current;    // the member listed last
};

// Reads the header and the TOC of the file into a new state.
[[nodiscard]] int xar_open(xar_state_t** out, host_file_t* f, host_ctx_t* ctx);
void xar_free(xar_state_t* st, host_ctx_t* ctx);
// The next node without children, or null at the end.
xar_node_t* xar_next_file(xar_state_t* st);
// Writes a node's data (in f, of `size` bytes) to out, charging progress.
[[nodiscard]] int xar_extract_data(const xar_node_t* node, host_file_t* f, int64_t size, host_file_t* out,
                                   progress_t* progress, host_ctx_t* ctx);
int xar_map_status(int status);

// Reads `length` stored bytes from file offset `at` on and decodes them by
// their encoding (stored, zlib or bzip2), handing each step's output to sink
// (which answers a status) (xar_decode.cpp).
using xar_sink_fn = int (*)(void* user, const uint8_t* p, uint64_t n);
[[nodiscard]] int xar_decode(int32_t encoding, host_file_t* f, uint64_t at, uint64_t length, xar_sink_fn sink,
                             void* user, host_ctx_t* ctx);
