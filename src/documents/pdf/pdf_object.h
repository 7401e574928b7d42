// PDF objects: values, arrays and dictionaries parsed from the text, with
// their containers and the string decoders.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_lexer.h"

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
    // The walk's: how deep it nests (a link of a chain, such as the next
    // outline item, stands as deep as the one before), and whether it is an
    // array of such links (an action's Next array).
    uint32_t walk_depth;
    uint8_t chain;
    pdf_list_node_t* head;
    pdf_list_node_t* tail;
    pdf_list_node_t* cursor;
    uint8_t in_memory;             // parsed from an object stream's data
};

[[nodiscard]] int pdf_object_create(pdf_object_t** out, host_ctx_t* ctx);
void pdf_object_free(pdf_object_t* o, host_ctx_t* ctx);
void pdf_object_clear(pdf_object_t* o, host_ctx_t* ctx);
[[nodiscard]] int pdf_container_create(pdf_container_t** out, uint32_t kind, const pdf_object_t* identity,
                                       host_ctx_t* ctx);
void pdf_container_free(pdf_container_t* c, host_ctx_t* ctx);
[[nodiscard]] int pdf_container_append(pdf_container_t* c, pdf_object_t* item, host_ctx_t* ctx);
pdf_object_t* pdf_dict_find(const pdf_container_t* c, const char* key);

[[nodiscard]] int pdf_object_kind_at(pdf_object_t* o, uint64_t off, pdf_input_t* in);
[[nodiscard]] int pdf_parse_object(pdf_object_t* o, uint64_t* off, pdf_input_t* in);
[[nodiscard]] int pdf_parse_dict(pdf_container_t* c, uint64_t* off, pdf_input_t* in, uint32_t depth);
uint64_t pdf_unescape_string(uint8_t* out, uint64_t cap, const char* text, uint64_t len);
uint64_t pdf_decode_hex_string(uint8_t* out, uint64_t cap, const char* text, uint64_t len);
// The bytes a literal or hex string stands for (at most cap); 0 for any
// other value. How a string is written does not change its bytes.
uint64_t pdf_string_bytes(uint8_t* out, uint64_t cap, const pdf_object_t* o);

// A literal or hex string with no end is read up to this much text; more is
// refused (ARCERR_MEMORY_LIMIT).
inline constexpr uint64_t PDF_STRING_CAP = 256ull << 20;
