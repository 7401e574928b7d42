// XAR archives: a 28-byte big-endian header, a zlib-compressed XML table of
// contents, then the heap that holds the members' data.
//
//   0  "xar!"
//   4  u16 header size        the TOC starts at max(header size, 28)
//   6  u16 version            kept, not checked
//   8  u64 TOC compressed length (not 0)
//  16  u64 TOC expanded length (at most 8 MiB)
//  24  u32 checksum algorithm  XAR_CKSUM_*: of the TOC and, as a rule, of
//                             the files
//
// The TOC is inflated whole and read with the XML pull reader into a tree of
// <file> nodes; each node's <data> gives the member's stored length, expanded
// size, offset (relative to the heap, which follows the compressed TOC),
// encoding (stored, zlib or bzip2) and the digests of its stored bytes
// (<archived-checksum>) and of its decoded bytes (<extracted-checksum>), each
// with its style (sha1, md5) and hex value. The tree is flattened in
// pre-order and given full paths; nodes without children are the members.
//
// Checks: the TOC's own <checksum> (offset and size in the heap) holds the
// digest, by the header's algorithm, of the compressed TOC; a mismatch, or a
// digest the header promises and the TOC does not place, ends the listing
// with its error after the members (their own digests still stand). A
// member's two digests are compared once all its bytes are written: a
// mismatch answers ARCERR_BAD_DATA after them. Styles other than sha1 and
// md5 (sha256, sha512 of newer writers) are not verified.
//
// Names are the text of <name>, or its Base64 when the element says
// enctype="base64" (bsdtar stores every name that is not plain ASCII so).
//
// The reader's files:
//   xar_format.cpp    the row: the lister (xar_list, the entry of a listing:
//                     it builds the state on the first call), the extractor
//                     (xar_extract_data: the member's bytes and its digests)
//   xar_toc.cpp       the header, the TOC inflated and read into a tree of
//                     nodes, flattened and given full paths
//   xar_decode.cpp    stored, zlib and bzip2 data through the pump drive
//   xar_checksum.cpp  the digests: parsed, hashed, compared; the TOC's
//   xar_probe.h       the detection test: "xar!" (xar_toc.cpp)
#pragma once

#include <cstdint>

#include "abi.h"
#include "core/handle.h"
#include "host/host_ctx.h"
#include "util/md5.h"
#include "util/sha1.h"
#include "util/xml/xml_reader.h"

enum : int32_t {
    XAR_TYPE_DIR = 0,
    XAR_TYPE_FILE = 1,
    XAR_TYPE_HARDLINK = 2,
    XAR_TYPE_SYMLINK = 3,
    XAR_TYPE_OTHER = -1,
};

// The header's checksum algorithm, and a digest's style in the TOC.
enum : int32_t {
    XAR_CKSUM_NONE = 0,
    XAR_CKSUM_SHA1 = 1,
    XAR_CKSUM_MD5 = 2,
    XAR_CKSUM_OTHER = 3,  // named behind the header; not verified
    XAR_CKSUM_UNREADABLE = -1,  // a known style whose value is no digest of it
};
constexpr uint32_t XAR_DIGEST_MAX = 20;  // SHA-1's; MD5's is 16

enum : int32_t {
    XAR_ENC_STORED = 0,
    XAR_ENC_ZLIB = 1,
    XAR_ENC_BZIP2 = 2,
    XAR_ENC_OTHER = -1,
};

constexpr uint64_t XAR_TOC_MAX = 8u << 20;
constexpr int32_t XAR_DEPTH_MAX = 1000;
constexpr uint32_t XAR_PATH_MAX = 1023;

// A digest stored in the TOC.
struct xar_digest_t {
    int32_t alg;  // XAR_CKSUM_*; NONE and OTHER: nothing to compare
    uint8_t value[XAR_DIGEST_MAX];
};

// A running digest of one of the two algorithms verified (any other alg
// hashes nothing).
struct xar_hasher_t {
    int32_t alg;
    union {
        sha1_ctx_t sha1;
        md5_ctx_t md5;
    };
};

void xar_hash_init(xar_hasher_t* h, int32_t alg);
void xar_hash_update(xar_hasher_t* h, const uint8_t* p, uint64_t n);
// True when the digest holds nothing to compare, or what was hashed is it.
[[nodiscard]] bool xar_hash_matches(xar_hasher_t* h, const xar_digest_t* want);
// The digest size of a verified algorithm, 0 for the others.
uint32_t xar_digest_size(int32_t alg);
// The algorithm a style attribute names: sha1, md5, or XAR_CKSUM_OTHER.
int32_t xar_style_alg(const char* style);
// Reads a hex digest of alg's size into d (d->alg becomes alg, or
// XAR_CKSUM_UNREADABLE when the text is not one).
void xar_parse_digest(xar_digest_t* d, int32_t alg, const char* text, uint32_t len);

struct xar_node_t {
    int32_t type;
    uint64_t length;        // stored bytes
    uint64_t size;          // expanded bytes
    uint64_t offset;        // absolute: heap start + the TOC's offset
    int32_t encoding;
    xar_digest_t archived;  // of the stored bytes
    xar_digest_t extracted; // of the decoded bytes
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
    bool toc_digest_placed;  // the TOC's <checksum> gave its place
    uint64_t toc_digest_at;  // in the heap
    uint64_t toc_digest_size;
    xar_hasher_t toc_hash;   // of the compressed TOC, by the header's algorithm
    int end_status;          // what the listing ends with after its members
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

// Reads the header and the TOC of the file (of `size` bytes; size_known
// false when the host could not tell it) into a new state: an ARCERR_ code.
// A heap the TOC places past the file's end (a member's data, the TOC's
// digest) was cut: the listing ends with ARCERR_UNEXPECTED_EOF after its
// members (end_status), as bsdtar -t refuses the file.
[[nodiscard]] int xar_open(xar_state_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
void xar_free(xar_state_t* st, host_ctx_t* ctx);
// The next node without children, or null at the end.
xar_node_t* xar_next_file(xar_state_t* st);
// Writes a node's data (in f, of `size` bytes; size_known false when the
// host could not tell it) to out, charging progress, and compares its digests
// once every byte is written: an ARCERR_ code, ARCERR_BAD_DATA when a digest
// differs. Data the file ends inside gives the bytes the file holds decoded,
// and ARCERR_UNEXPECTED_EOF.
[[nodiscard]] int xar_extract_data(const xar_node_t* node, host_file_t* f, uint64_t size, bool size_known,
                                   host_file_t* out, progress_t* progress, host_ctx_t* ctx);

// Reads `length` stored bytes from file offset `at` on and decodes them by
// their encoding (stored, zlib or bzip2), handing each step's output to sink
// (which answers the module's codes) and every stored byte read to `stored`
// (null: none) (xar_decode.cpp): an ARCERR_ code, the sink's own among them;
// ARCERR_MALFORMED_HEADER for bytes after the end of a stream.
using xar_sink_fn = int (*)(void* user, const uint8_t* p, uint64_t n);
[[nodiscard]] int xar_decode(int32_t encoding, host_file_t* f, uint64_t at, uint64_t length, xar_sink_fn sink,
                             void* user, xar_hasher_t* stored, host_ctx_t* ctx);
// Compares the TOC's digest, when the header names an algorithm verified,
// with the hash of the compressed TOC its reading left in toc_hash:
// ARCERR_OK, ARCERR_HEADER_CRC, or ARCERR_BAD_HEADER when the TOC does not
// place the digest, or places it outside the file (xar_checksum.cpp).
[[nodiscard]] int xar_check_toc(xar_state_t* st, host_file_t* f, host_ctx_t* ctx);
