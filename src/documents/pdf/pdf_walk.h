// The walk over the document's objects from the catalog: the rules that say
// which keys lead on and which values become members, and the visited set
// that bounds it.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_doc.h"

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
