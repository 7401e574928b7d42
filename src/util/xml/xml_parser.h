// A non-validating, streaming XML 1.0 parser that reports what it reads
// through handler slots. It reads through a caller's read function in
// 512-byte blocks, keeps only the window of the document it is working on,
// builds no tree, resolves namespaces and refuses what it does not support
// (an internal DTD subset, encodings other than UTF-8, UTF-16LE, ISO-8859-1
// and US-ASCII). It parses a whole document in one call, or in pull mode one
// construct per call (xml_parser_step), which is how xml_reader drives it.
//
// Hostile input: there are no entity declarations, so nothing expands;
// elements are kept on a vector (no recursion) and every string and vector
// refuses to pass INT32_MAX bytes; an attribute value or literal is capped at
// 512 KiB; the decoded window is discarded behind the cursor as text is read.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "util/xml/xml_containers.h"

// The parser's error (the reader's status); a map of it can switch over the
// type and have the compiler name what it leaves out.
enum xml_error : uint32_t {
    XMLERR_NONE = 0,
    XMLERR_NO_MEMORY = 1,
    XMLERR_FATAL = 2,
    XMLERR_INVALID_TOKEN = 3,
    XMLERR_INVALID_NAME = 4,
    XMLERR_UNEXPECTED_END_TAG = 5,
    XMLERR_UNDEFINED_ENTITY = 6,
    XMLERR_WHITESPACE_NOT_ALLOWED = 7,
    XMLERR_WHITESPACE_REQUIRED = 8,
    XMLERR_TAG_NOT_CLOSED = 9,
    XMLERR_EXPECTED_FOUND = 10,
    XMLERR_EXPECTED = 11,
    XMLERR_MULTIPLE_ROOTS = 12,
    XMLERR_INVALID_TOP_LEVEL = 13,
    XMLERR_UNDEFINED_PREFIX = 14,
    XMLERR_DUPLICATE_ATTRIBUTE = 15,
    XMLERR_ENCODING = 16,
    XMLERR_UNSUPPORTED_ENCODING = 17,
    XMLERR_INVALID_DECLARATION = 18,
    XMLERR_INVALID_ATTRIBUTE_VALUE = 19,
    XMLERR_ABORTED = 20,
    XMLERR_ILLEGAL_CHARACTER = 21,
    XMLERR_RECURSIVE_ENTITY = 22,
    XMLERR_IO = 23,
    XMLERR_ENCODING_SWITCH = 24,
};

enum : uint32_t {
    XML_OPT_NAMESPACES = 1,
    XML_OPT_REPORT_NS_DECLS = 2,
    XML_OPT_KEEP_ATTR_WHITESPACE = 32,
    XML_OPT_KEEP_DOCTYPE_IDS = 64,
    XML_OPT_TEXT_CHUNKS = 0x100,
    XML_OPT_PULL = 0x200,
};

// Input statuses of the input layer.
enum : int32_t {
    XML_IN_END = -1,
    XML_IN_IO = -36,
    XML_IN_ENCODING = -37,
    XML_IN_RANGE = -38,
    XML_IN_TOO_LARGE = -39,
    XML_IN_NO_MEMORY = -40,
};

// The input callback: copies up to max bytes into buf, stores the count, and
// answers 0 while more may follow, nonzero at the end or on a failure (-36
// for an I/O failure). A call that delivers fewer bytes than the parser needs
// ends the document.
using xml_read_fn = int (*)(void* buf, uint32_t max, uint32_t* count, void* user, host_ctx_t* ctx);

struct xml_parser_t;
struct xml_input_t;

// Converters: convert whole characters from *in to *out, advancing both and
// decreasing both counts; 0 when the input is used up, -1 with the input's
// converter code set (7 output full, 22 incomplete at the end, 92 invalid).
using xml_conv_fn = int (*)(xml_input_t* in, const uint8_t** src, uint32_t* src_len, uint8_t** dst,
                            uint32_t* dst_len);

struct xml_position_t {
    xml_parser_t* parser;
    int32_t line;           // 0-based
    int32_t column;         // bytes since the start of the current line
    int32_t depth;
    int32_t little_endian;
    char encoding[20];      // the name selected by name, or empty
};

constexpr uint32_t XML_CARRY_MAX = 16;

struct xml_input_t {
    uint8_t* buf;           // decoded bytes for the parser (raw during detection)
    uint8_t* raw;           // XML_CARRY_MAX bytes of head room, then one block
    int32_t capacity;
    int32_t max_capacity;
    int32_t block;
    int32_t length;
    int32_t cursor;
    int32_t ended;          // the read function's last nonzero answer
    int32_t failure;
    int32_t conv_code;
    int32_t carried;
    int32_t raw_capacity;   // bytes after the head room
    uint8_t converting;
    uint8_t bom_checked;    // the UTF-16 converter has looked for its mark
    xml_position_t* pos;
    void* read_user;
    xml_read_fn read;
    xml_conv_fn conv;
};

// One attribute of a start tag, as the start-element handler receives it.
// Pointers are valid during the handler call; unset ones point at "".
struct xml_attr_entry_t {
    const char* qname;
    const char* value;
    const char* uri;
    const char* local;
    const char* prefix;
    int32_t own_buffers;
    int32_t colon;          // position of the prefix colon in the name, or -1
    xml_sbuf_t name;
    xml_sbuf_t val;
};

struct xml_handlers_t {
    uint32_t (*start_document)(void* user, host_ctx_t* ctx);
    uint32_t (*end_document)(void* user, host_ctx_t* ctx);
    uint32_t (*start_cdata)(void* user, host_ctx_t* ctx);
    uint32_t (*end_cdata)(void* user, host_ctx_t* ctx);
    uint32_t (*end_doctype)(void* user, host_ctx_t* ctx);
    uint32_t (*characters)(void* user, const char* text, uint32_t len, host_ctx_t* ctx);
    uint32_t (*whitespace)(void* user, const char* text, uint32_t len, host_ctx_t* ctx);
    uint32_t (*comment)(void* user, const char* text, uint32_t len, host_ctx_t* ctx);
    const char* (*encoding_alias)(void* user, const char* name);
    // attrs: xml_attr_entry_t elements.
    uint32_t (*start_element)(void* user, const char* uri, const char* local, const char* qname,
                              const xml_vector_t* attrs, host_ctx_t* ctx);
    uint32_t (*end_element)(void* user, const char* uri, const char* local, const char* qname, host_ctx_t* ctx);
    uint32_t (*processing_instruction)(void* user, const char* target, const char* data, host_ctx_t* ctx);
    uint32_t (*doctype)(void* user, const char* name, const char* public_id, const char* system_id,
                        int internal_subset);
    uint32_t (*xml_declaration)(void* user, const char* version, const char* encoding, const char* standalone);
    void* unused[9];
    void (*error)(xml_parser_t* parser);
};

struct xml_context_t;

struct xml_parser_t {
    xml_input_t* input;
    xml_context_t* context;
    char* document_element;
    char message[128];
    uint32_t error;
    int32_t error_line;    // 1-based, in characters; -1 when no input was held
    int32_t error_column;
    void* user;
    uint32_t options;
    xml_handlers_t on;
};

[[nodiscard]] xml_parser_t* xml_parser_create(xml_parser_t** out, host_ctx_t* ctx);
void xml_parser_free(xml_parser_t* p, host_ctx_t* ctx);
// With a read function: starts a document (and outside pull mode parses it to
// the end); with none: finishes it. 1 when no error is recorded, else 0.
int xml_parser_parse(xml_parser_t* p, xml_read_fn read, void* read_user, const char* encoding, host_ctx_t* ctx);
// Pull mode: 2 a cut piece of text was reported, 1 a construct was parsed,
// 0 the document ended (or failed) and has been finished.
int xml_parser_step(xml_parser_t* p, host_ctx_t* ctx);
int xml_parser_set_encoding(xml_parser_t* p, const char* name);
// Records an error: code, message (formatted with the string arguments),
// line and column, then calls the error handler.
void xml_parser_set_error(xml_parser_t* p, uint32_t code, const char* a = nullptr, const char* b = nullptr);

// ---- input layer (xml_input.cpp) -------------------------------------------

void xml_input_init(xml_input_t* in, int32_t block);
[[nodiscard]] int32_t xml_input_fill(xml_input_t* in, const void* cmp, int32_t n, int32_t offset, host_ctx_t* ctx);
[[nodiscard]] int32_t xml_input_begin_convert(xml_input_t* in, host_ctx_t* ctx);
[[nodiscard]] int32_t xml_input_consume(xml_input_t* in, int32_t n, host_ctx_t* ctx);
int xml_input_compact(xml_parser_t* p, host_ctx_t* ctx);
void xml_input_release(xml_input_t* in, host_ctx_t* ctx);
// The next character (validated, CR LF and CR read as LF) without taking it:
// its bytes and length, or null at the end or after an error (recorded).
const uint8_t* xml_peek_char(xml_parser_t* p, int32_t* len, host_ctx_t* ctx);
// Takes the character xml_peek_char showed.
void xml_take_char(xml_parser_t* p, int32_t len);
// Records the parser error of a negative input status (nothing for -1).
void xml_input_report(xml_parser_t* p, int32_t status);
// Reads the byte-order mark and the XML declaration and settles the
// encoding; 1, or 0 with an error recorded.
int xml_input_detect(xml_parser_t* p, host_ctx_t* ctx);

int xml_conv_latin1_to_utf8(xml_input_t* in, const uint8_t** src, uint32_t* src_len, uint8_t** dst,
                            uint32_t* dst_len);
int xml_conv_utf8_check(xml_input_t* in, const uint8_t** src, uint32_t* src_len, uint8_t** dst, uint32_t* dst_len);
int xml_conv_utf16_to_utf8(xml_input_t* in, const uint8_t** src, uint32_t* src_len, uint8_t** dst,
                           uint32_t* dst_len);

// Character classes (xml_chars.cpp).
bool xml_is_space(uint32_t c);
// Whether the UTF-8 character of len bytes at s may start / continue a name.
bool xml_is_name_start(const uint8_t* s, int32_t len);
bool xml_is_name_char(const uint8_t* s, int32_t len);
