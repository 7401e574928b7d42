// The small containers the XML code is built on: a string-keyed hash table,
// a pool of fixed-size items, a growable byte string and a growable vector of
// fixed-size elements. All storage comes from the host context. Sizes are
// 32-bit: a string or vector that would pass INT32_MAX bytes refuses to grow
// (the callers report that as "out of memory") instead of wrapping.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// ---- hash table -------------------------------------------------------------

enum : uint32_t {
    XML_HT_BORROWED_KEYS = 1,  // keys are the caller's strings: neither copied nor freed
    XML_HT_SLOT_ADDRESS = 2,   // insert and find answer the value slot's address
};
// What a walk callback answers to have the entry's key freed and the walk go on.
constexpr int XML_HT_FREE_KEY = 3333;
// Flags of xml_htable_destroy.
enum : uint32_t {
    XML_HT_TABLE_IS_USER = 1,  // the callback's user value is the table itself
    XML_HT_STORAGE_ONLY = 2,   // no per-entry work, only the storage is freed
    XML_HT_KEEP_EMPTY = 4,     // keep the table, empty, with its first block
};

struct xml_hnode_t {
    char* key;
    xml_hnode_t* next;
    void* value;
};

struct xml_htable_t {
    uint64_t buckets;
    uint32_t flags;
    uint64_t block_count;
    xml_hnode_t** bucket;
    xml_hnode_t** blocks;
    uint64_t nodes_per_block;
    void* user;
    xml_hnode_t* cursor;
    xml_hnode_t* free_list;
    xml_hnode_t* fresh;       // untouched nodes of the newest block
    uint64_t fresh_left;
};

using xml_htable_fn = int (*)(const char* key, void* value, void* user, host_ctx_t* ctx);

[[nodiscard]] xml_htable_t* xml_htable_create(uint64_t buckets, uint32_t flags, host_ctx_t* ctx);
// New key: the stored value (or, with XML_HT_SLOT_ADDRESS, the new slot).
// Existing key: the previous value (with XML_HT_SLOT_ADDRESS: `value` itself,
// unchanged table). Null without memory.
void* xml_htable_insert(xml_htable_t* t, const char* key, void* value, host_ctx_t* ctx);
void* xml_htable_find(const xml_htable_t* t, const char* key);
void* xml_htable_remove(xml_htable_t* t, const char* key, host_ctx_t* ctx);
void xml_htable_destroy(xml_htable_t* t, xml_htable_fn fn, uint32_t flags, host_ctx_t* ctx);

// ---- item pool --------------------------------------------------------------

struct xml_pool_t {
    uint32_t item_size;
    uint32_t per_block;
    uint32_t total;
    uint32_t free_count;
    uint32_t block_count;
    uint64_t block_bytes;
    void* free_list;
    void* blocks;
};

[[nodiscard]] xml_pool_t* xml_pool_create(uint32_t item_size, uint32_t per_block, host_ctx_t* ctx);
[[nodiscard]] void* xml_pool_alloc(xml_pool_t* p, host_ctx_t* ctx);
void xml_pool_release(xml_pool_t* p, void* item);
void xml_pool_destroy(xml_pool_t* p, host_ctx_t* ctx);

// ---- string buffer ----------------------------------------------------------

struct xml_sbuf_t {
    int32_t capacity;
    int32_t grow;
    int32_t length;
    int32_t pooled;
    char* data;
    xml_pool_t* pool;
};

void xml_sbuf_init(xml_sbuf_t* b, int32_t grow, int32_t initial, host_ctx_t* ctx);
void xml_sbuf_init_pooled(xml_sbuf_t* b, int32_t grow, int32_t initial, xml_pool_t* pool, host_ctx_t* ctx);
// Appends count bytes (which may lie inside the buffer); the data pointer, or
// null without memory, past INT32_MAX, or for a source that starts inside the
// buffer and runs past its content.
char* xml_sbuf_append(xml_sbuf_t* b, const void* bytes, int64_t count, host_ctx_t* ctx);
char* xml_sbuf_append_byte(xml_sbuf_t* b, char c, host_ctx_t* ctx);
// Writes a NUL after the content without counting it.
char* xml_sbuf_terminate(xml_sbuf_t* b, host_ctx_t* ctx);
[[nodiscard]] int xml_sbuf_set_length(xml_sbuf_t* b, int32_t length, host_ctx_t* ctx);
void xml_sbuf_release(xml_sbuf_t* b, host_ctx_t* ctx);

// ---- vector -----------------------------------------------------------------

struct xml_vector_t {
    int32_t count;
    int32_t capacity;
    int32_t grow;
    uint32_t elem_size;
    uint8_t* data;
};

[[nodiscard]] xml_vector_t* xml_vector_create(xml_vector_t** out, int32_t capacity, uint32_t elem_size,
                                              host_ctx_t* ctx);
void xml_vector_destroy(xml_vector_t* v, host_ctx_t* ctx);
[[nodiscard]] int xml_vector_realloc(xml_vector_t* v, int32_t capacity, host_ctx_t* ctx);
[[nodiscard]] int xml_vector_resize(xml_vector_t* v, int32_t count, host_ctx_t* ctx);
void* xml_vector_get(const xml_vector_t* v, int32_t index);
void* xml_vector_push(xml_vector_t* v, const void* data, host_ctx_t* ctx);

// Rounds n up to a multiple of step (0 becomes step); -1 past INT32_MAX.
int64_t xml_round_up(int64_t n, int32_t step);
