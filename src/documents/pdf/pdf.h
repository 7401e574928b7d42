// PDF documents: the reading layer (input window, lexer, objects, the
// cross-reference data with its repair, object streams, stream filters and
// the standard security handler) and, on top of it, the walk that turns
// scripts, links, images, forms, embedded files and 3D data into members.
//
// Everything here answers the reader's own status codes (pdf_status below);
// pdf_map_error turns them into module error codes in one place. Codes of 99
// and above are warnings: the document stays usable.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "util/rc4.h"

// ---- Status codes ------------------------------------------------------------
enum pdf_status : int {
    PDF_E_SYNTAX = -1,
    PDF_OK = 0,
    PDF_E_ARG = 1,
    PDF_E_READ = 2,
    PDF_E_WRITE = 3,
    PDF_E_UNSUPPORTED = 4,
    PDF_E_LIMIT = 5,        // a size beyond the reader's caps
    PDF_E_NOMEM = 6,
    PDF_E_MALFORMED = 7,
    PDF_E_DATA = 8,         // corrupt coded data, an output that does not fit
    PDF_E_KEY = 9,
    PDF_E_NO_MEMBER = 10,   // nothing here; also an unsupported filter
    PDF_E_SECURITY = 11,
    PDF_E_NOT_FOUND = 12,   // also: the walk is over
    PDF_E_DEEP = 13,        // nesting deeper than 1023 levels
    PDF_E_SHORT = 14,       // coded data that ends before its end marker
    PDF_W_SIZE_LIMIT = 100,
    PDF_W_ABORTED = 101,
    PDF_W_DAMAGED = 102,
    PDF_W_NO_XREF = 103,
    PDF_W_SCANNED = 104,
    PDF_W_LENGTH = 105,
};

inline bool pdf_is_error(int rc) { return rc != 0 && rc < 99; }

// ---- Input window ---------------------------------------------------------------
struct pdf_input_t {
    host_file_t* file;  // null for a memory window
    host_ctx_t* ctx;
    int64_t size;
    int64_t start;      // file offset of buf[0]
    uint32_t valid;
    uint32_t capacity;
    uint8_t* buf;
};

enum : uint32_t { PDF_WINDOW = 65536 };

int pdf_input_open(pdf_input_t** out, host_file_t* f, host_ctx_t* ctx);
// Takes over buf (allocated through ctx).
int pdf_input_open_memory(pdf_input_t** out, uint8_t* buf, uint64_t len, host_ctx_t* ctx);
void pdf_input_close(pdf_input_t** in, host_ctx_t* ctx);
int pdf_input_fill(pdf_input_t* in, int64_t offset);
int pdf_input_at(const uint8_t** p, uint32_t* count, int64_t offset, pdf_input_t* in);

// One byte at an offset: 0, or 2 past the end.
int pdf_byte_slow(pdf_input_t* in, int64_t off, uint8_t* c);
inline int pdf_byte(pdf_input_t* in, int64_t off, uint8_t* c) {
    if (off >= in->start && off < in->start + static_cast<int64_t>(in->valid)) {
        *c = in->buf[off - in->start];
        return 0;
    }
    return pdf_byte_slow(in, off, c);
}
// At least want bytes at off in the window (fewer near the end of the data);
// *p and *count as pdf_input_at.
int pdf_input_want(const uint8_t** p, uint32_t* count, int64_t off, uint32_t want, pdf_input_t* in);
// Whether the bytes at off equal text.
bool pdf_match(pdf_input_t* in, int64_t off, const char* text, uint32_t n);

// ---- Characters and lexer --------------------------------------------------------
inline bool pdf_is_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool pdf_is_delim(uint8_t c) {
    return pdf_is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}';
}
inline bool pdf_is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
int pdf_hex_value(uint8_t c);  // -1 when not a hex digit

struct pdf_ref_t {
    uint64_t num;
    uint16_t gen;
};

int pdf_read_char(pdf_input_t* in, int64_t* off, uint8_t* c);
int pdf_skip_space(pdf_input_t* in, int64_t* off);
int pdf_skip_line(pdf_input_t* in, int64_t* off);
int pdf_skip_token(pdf_input_t* in, int64_t* off);
int pdf_read_name(pdf_input_t* in, int64_t* off, char name[128]);
int pdf_read_int(pdf_input_t* in, int64_t* off, uint32_t* v, bool* negative);
int pdf_read_obj_ref(pdf_input_t* in, int64_t* off, pdf_ref_t* ref, bool* is_obj);

// ---- Objects ---------------------------------------------------------------------
enum : uint32_t {
    PDF_OBJ_STRING = 1,
    PDF_OBJ_HEXSTRING = 2,
    PDF_OBJ_ARRAY = 3,
    PDF_OBJ_NAME = 4,
    PDF_OBJ_DICT = 5,
    PDF_OBJ_NULL = 7,
    PDF_OBJ_INT = 8,
    PDF_OBJ_REAL = 9,
    PDF_OBJ_BOOL = 10,
    PDF_OBJ_STREAM = 11,
    PDF_OBJ_REF = 12,
    PDF_OBJ_COMMENT = 13,
    PDF_OBJ_HEADER = 14,
};

enum : uint32_t { PDF_MAX_DEPTH = 1023, PDF_NAME_MAX = 128 };

struct pdf_container_t;
struct pdf_walk_rule_t;

struct pdf_object_t {
    uint32_t kind;
    uint64_t num;          // the indirect object the value belongs to
    uint16_t gen;
    char key[PDF_NAME_MAX];
    union {
        char* text;               // STRING, HEXSTRING: as in the file, NUL-terminated
        pdf_container_t* cont;    // ARRAY, DICT
        int32_t i;                // INT
        uint8_t b;                // BOOL
        char name[PDF_NAME_MAX];  // NAME
        pdf_ref_t ref;            // REF
    } v;
    uint64_t text_len;     // STRING, HEXSTRING: bytes of text (NULs may stand inside)
    uint8_t in_objstm;     // read from an object stream: offsets are not file offsets
    uint64_t offset;
    uint64_t length;
    uint32_t depth;
};

struct pdf_list_node_t {
    pdf_object_t* item;
    pdf_list_node_t* next;
    pdf_container_t* parent;
};

struct pdf_container_t {
    uint32_t kind;
    uint32_t count;
    uint64_t num;
    uint16_t gen;
    pdf_container_t* parent;       // the walk's
    const pdf_walk_rule_t* rule;   // the walk's
    pdf_list_node_t* head;
    pdf_list_node_t* tail;
    pdf_list_node_t* cursor;
    uint8_t in_memory;             // parsed from an object stream's data
};

int pdf_object_create(pdf_object_t** out, host_ctx_t* ctx);
void pdf_object_free(pdf_object_t* o, host_ctx_t* ctx);
void pdf_object_clear(pdf_object_t* o, host_ctx_t* ctx);
int pdf_container_create(pdf_container_t** out, uint32_t kind, const pdf_object_t* identity, host_ctx_t* ctx);
void pdf_container_free(pdf_container_t* c, host_ctx_t* ctx);
int pdf_container_append(pdf_container_t* c, pdf_object_t* item, host_ctx_t* ctx);
pdf_object_t* pdf_dict_find(const pdf_container_t* c, const char* key);

int pdf_object_kind_at(pdf_object_t* o, int64_t off, pdf_input_t* in);
int pdf_parse_object(pdf_object_t* o, int64_t* off, pdf_input_t* in);
int pdf_parse_dict(pdf_container_t* c, int64_t* off, pdf_input_t* in, uint32_t depth);
uint64_t pdf_unescape_string(uint8_t* out, uint64_t cap, const char* text, uint64_t len);
uint64_t pdf_decode_hex_string(uint8_t* out, uint64_t cap, const char* text, uint64_t len);

// A literal or hex string with no end is read up to this much text; more is
// refused (PDF_E_LIMIT).
inline constexpr uint64_t PDF_STRING_CAP = 256ull << 20;

// ---- Standard security handler -------------------------------------------------------
struct pdf_security_t {
    uint32_t filter;  // 1: Standard
    uint32_t length;
    uint32_t v;
    uint32_t r;
    uint8_t o[33];
    uint32_t o_len;
    uint8_t u[33];
    uint32_t u_len;
    int32_t p;
};

struct pdf_file_key_t {
    uint8_t key[32];
    uint32_t len;
};

struct pdf_rc4_stream_t {
    uint32_t mode;
    rc4_ctx_t rc4;
};

int pdf_std_security_init(pdf_file_key_t* key, const pdf_security_t* sec, const uint8_t* id, uint64_t id_len);
int pdf_object_key(pdf_file_key_t* out, const pdf_file_key_t* file_key, uint64_t num, uint16_t gen);
// Decrypts in place. A key that cannot be scheduled is a failure (-1):
// ciphertext must never pass as plain text.
int pdf_rc4_crypt(uint8_t* buf, uint64_t len, const uint8_t* key, uint32_t key_len);
int pdf_rc4_stream_create(pdf_rc4_stream_t** out, uint32_t mode, const pdf_file_key_t* key, host_ctx_t* ctx);
void pdf_rc4_stream_free(pdf_rc4_stream_t* s, host_ctx_t* ctx);
int pdf_rc4_stream_crypt(uint8_t* buf, uint64_t len, pdf_rc4_stream_t* s);

// ---- Streams and filters ----------------------------------------------------------------
enum : uint32_t {
    PDF_FILTER_NONE = 0,
    PDF_FILTER_ASCIIHEX = 1,
    PDF_FILTER_ASCII85 = 2,
    PDF_FILTER_LZW = 3,
    PDF_FILTER_FLATE = 4,
    PDF_FILTER_RUNLENGTH = 5,
    PDF_FILTER_CCITTFAX = 6,
    PDF_FILTER_JBIG2 = 7,
    PDF_FILTER_DCT = 8,
    PDF_FILTER_JPX = 9,
    PDF_FILTER_CRYPT = 10,
    PDF_FILTER_PREDICTOR = 14,
    PDF_FILTER_COPY = 15,
};
enum : uint32_t { PDF_MAX_FILTERS = 20 };

struct pdf_filter_params_t {
    uint32_t predictor, colors, bits, columns, early_change;
};
struct pdf_filter_spec_t {
    uint32_t id;
    pdf_filter_params_t* params;
};
struct pdf_stream_desc_t {
    uint64_t data_start;
    uint64_t data_length;
    uint64_t decoded_length;
    uint8_t external;
    uint32_t filter_count;
    pdf_filter_spec_t* filters;
};

struct pdf_filter_node_t;
struct pdf_xref_t;

int pdf_filter_id(uint32_t* id, const char* name);
// resolve: whether indirect Length/DL/Filter/DecodeParms values are resolved
// (xref null: they are not, and such a stream is unreadable).
int pdf_read_stream_desc(pdf_stream_desc_t* d, pdf_container_t* dict, pdf_xref_t* xref, pdf_input_t* in,
                         int64_t dict_end);
int pdf_read_filter_params(pdf_stream_desc_t* d, pdf_container_t* dict, pdf_xref_t* xref, pdf_input_t* in);
void pdf_filter_params_free(pdf_stream_desc_t* d, host_ctx_t* ctx);
void pdf_stream_desc_reset(pdf_stream_desc_t* d, host_ctx_t* ctx);

int pdf_filter_chain_create(pdf_filter_node_t** out, uint32_t count, const pdf_filter_spec_t* list, host_ctx_t* ctx);
void pdf_filter_chain_free(pdf_filter_node_t* chain, host_ctx_t* ctx);
// Decodes as much as fits: *in_len and *out_space shrink by what was used.
// 0; PDF_E_DATA when the output space cannot take the next piece (nothing is
// lost: the piece waits in the chain); 12 without a chain; a step's error.
int pdf_filter_chain_run(const uint8_t* in, uint64_t* in_len, uint8_t* out, uint64_t* out_space,
                         pdf_filter_node_t* chain);
// Whole-buffer decode into a growing buffer of at most cap bytes.
int pdf_filter_decode_all(uint8_t** out, uint64_t* out_len, const uint8_t* in, uint64_t in_len, uint64_t initial,
                          uint64_t cap, pdf_filter_node_t* chain, host_ctx_t* ctx);

// The pieces of a chain run that the extraction drives itself.
struct pdf_chain_feed_t {
    const uint8_t* in;
    uint64_t in_len;
    bool in_final;  // no input follows what in holds
};
// One pass over the chain; *progress tells whether anything moved. The last
// node's output stays in its buffer: pdf_chain_output hands it out.
int pdf_chain_pass(pdf_filter_node_t* chain, pdf_chain_feed_t* feed, bool* progress);
// The bytes waiting at the chain's end, and their release.
void pdf_chain_output(pdf_filter_node_t* chain, const uint8_t** p, uint32_t* n);
void pdf_chain_output_take(pdf_filter_node_t* chain, uint32_t n);
// Whether every node that has an end marker met it.
bool pdf_chain_finished(pdf_filter_node_t* chain);

// ---- Document, cross-reference data and lookup ---------------------------------------------
struct pdf_xref_entry_t {
    uint8_t type;   // 'n' or 1 in use, 2 compressed, 0 free or unknown
    uint64_t offset;
    uint16_t gen;
};

struct pdf_xref_chunk_t {
    uint32_t first;
    uint32_t count;
    pdf_xref_entry_t* entries;
    pdf_xref_chunk_t* next;
};

struct pdf_objstm_t {
    uint64_t num;
    uint64_t dict_offset;
    uint32_t n;
    uint32_t first;
    uint32_t* pairs;  // n × {object number, offset}
    pdf_input_t* data;
};

struct pdf_xref_t {
    uint32_t mode;  // 1 classic tables, 2 streams
    pdf_xref_chunk_t* chunks;
    uint64_t entries_total;
    pdf_objstm_t* objstm;
    uint8_t encrypted;
    pdf_file_key_t key;
    uint32_t scan_recoveries;
    host_ctx_t* ctx;
    // Objects a scan looked for and did not find: asked again, they are not
    // scanned for again.
    pdf_ref_t* lost;
    uint32_t lost_count, lost_cap;
};

enum : uint32_t { PDF_ID_MAX = 32768 };

struct pdf_trailer_t {
    uint64_t offset;
    uint32_t size;
    uint32_t prev;
    uint32_t xrefstm;
    pdf_ref_t root;
    uint64_t root_offset;
    uint8_t encrypted;
    uint32_t encrypt_kind;
    pdf_ref_t encrypt_ref;
    uint64_t encrypt_offset;
    uint64_t encrypt_length;
    uint64_t id_len[2];
    uint8_t id[2][PDF_ID_MAX];
    uint64_t section_offset;
};

struct pdf_action_counts_t {
    uint64_t uri;
    uint64_t js;
};
struct pdf_damage_t {
    uint8_t rebuilt;
    uint64_t pages_length;
};

struct pdf_visited_t;

struct pdf_doc_t {
    pdf_input_t* in;
    uint32_t major, minor;
    pdf_ref_t catalog;
    uint64_t catalog_offset;
    pdf_xref_t xref;
    pdf_container_t* root;
    pdf_container_t* current;
    pdf_visited_t* visited;
    uint32_t result;
    uint32_t walk_steps;
    uint32_t depth;
    uint8_t walk_over;  // the walk ran off the root: no fresh walk until reopened
    pdf_action_counts_t* counts;
    pdf_damage_t* damage;
    pdf_trailer_t* trailer;  // the newest trailer, kept while opening
    host_ctx_t* ctx;
};

int pdf_open(pdf_doc_t** out, host_file_t* f, host_ctx_t* ctx);
void pdf_close(pdf_doc_t** doc, host_ctx_t* ctx);
int pdf_parse_document(pdf_doc_t* doc, pdf_input_t* in);
int pdf_read_xref_chain(int64_t offset, pdf_xref_t* xref, pdf_trailer_t* trailer, pdf_input_t* in);
bool pdf_is_xref_table_at(int64_t offset, pdf_input_t* in);
int pdf_find_xref_near(int64_t* offset, pdf_input_t* in);
int pdf_parse_xref_table(pdf_xref_t* xref, int64_t* offset, pdf_input_t* in);
int pdf_read_trailer_dict(pdf_trailer_t* t, pdf_container_t* dict);
int pdf_read_trailer(pdf_trailer_t* t, pdf_input_t* in, int64_t* offset);
int pdf_read_xref_stream(pdf_container_t* dict, pdf_xref_t* xref, int64_t* offset, pdf_input_t* in);
int pdf_xref_chunk_get(pdf_xref_chunk_t** out, uint64_t num, uint64_t count, pdf_xref_t* xref);
void pdf_xref_free(pdf_xref_t* xref);
pdf_xref_entry_t* pdf_xref_entry(pdf_xref_t* xref, uint64_t num);

int pdf_lookup_object(pdf_xref_entry_t** entry, int64_t* after, pdf_ref_t ref, pdf_xref_t* xref, pdf_input_t* in);
int pdf_scan_object_header(int64_t* offset, int64_t limit, const char* num_text, const char* gen_text,
                           pdf_input_t* in);
int pdf_resolve_object(pdf_object_t* o, pdf_xref_t* xref, pdf_input_t* in);
// The window a resolved object's text lies in: the file, or the cached
// object stream's data (its offsets are no file offsets).
bool pdf_object_in_objstm(const pdf_object_t* o);
int pdf_find_catalog(pdf_doc_t* doc);
int pdf_find_typed_object(int64_t* offset, const char* type, pdf_input_t* in);
// Position of text at or after from (limit: stop before it, -1: to the end);
// -1 when absent.
int64_t pdf_find_forward(pdf_input_t* in, int64_t from, int64_t limit, const char* text, uint32_t n);
int64_t pdf_find_backward(pdf_input_t* in, int64_t from, int64_t stop, const char* text, uint32_t n);

// ---- Walk, members and the verdict -----------------------------------------------------------
struct pdf_walk_key_t {
    uint32_t rule;
    const char* key;
};
struct pdf_walk_rule_t {
    uint32_t id;
    uint32_t report;
    uint32_t mode;
    uint32_t default_rule;
    uint32_t key_count;
    const pdf_walk_key_t* keys;
};

const pdf_walk_rule_t* pdf_walk_rule(uint32_t id);
const pdf_walk_rule_t* pdf_walk_rule_for_key(const pdf_walk_rule_t* rule, const char* key, uint32_t key_len);
int pdf_walk_next(pdf_object_t** out, pdf_doc_t* doc);
void pdf_visited_free(pdf_visited_t** v, host_ctx_t* ctx);

void pdf_report_active_content(pdf_doc_t* doc, host_ctx_t* ctx);
void pdf_verdict_for(uint64_t js, uint64_t uri, uint32_t* level, uint32_t* score);

int pdf_map_error(int rc);
