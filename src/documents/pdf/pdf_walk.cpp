// The walk over the object graph from the catalog. Only the keys a rules
// table names are followed (page tree, name trees, outlines, forms,
// annotations, resources, file specifications, rich media); a dictionary
// reached under a reporting rule is handed out and not entered. The walk is
// depth first in file order, resumes where it left off at each call,
// resolves references in place and visits each object once.
#include <cstring>

#include "documents/pdf/pdf_walk.h"

namespace {

#define KEYS(name, ...) const pdf_walk_key_t name[] = {__VA_ARGS__}
KEYS(k1, {2, "Pages"}, {3, "Names"}, {4, "Outlines"}, {5, "AA"}, {6, "OpenAction"}, {7, "AcroForm"});
KEYS(k2, {2, "Kids"}, {12, "Resources"}, {8, "Contents"}, {15, "Thumb"}, {14, "Annots"}, {5, "AA"},
     {16, "PresSteps"});
KEYS(k3, {9, "JavaScript"}, {11, "Pages"}, {11, "Templates"}, {10, "EmbeddedFiles"});
KEYS(k4, {4, "First"}, {4, "Last"}, {4, "Next"}, {4, "Prev"}, {6, "A"});
KEYS(k6, {6, "Next"});
KEYS(k7, {28, "XFA"});
KEYS(k12, {13, "XObject"});
KEYS(k9, {9, "Kids"}, {17, "Names"});
KEYS(k10, {10, "Kids"}, {18, "Names"});
KEYS(k11, {11, "Kids"}, {19, "Names"});
KEYS(k14, {25, "FS"}, {6, "A"}, {5, "AA"}, {20, "RichMediaSettings"}, {21, "RichMediaContent"}, {22, "AP"},
     {23, "Movie"}, {24, "3DD"});
KEYS(k16, {6, "NA"}, {6, "PA"}, {16, "Next"}, {16, "Prev"});
KEYS(k20, {26, "Activation"});
KEYS(k21, {31, "Assets"}, {30, "Configurations"});
KEYS(k22, {28, "N"}, {28, "R"}, {28, "D"});
KEYS(k23, {25, "F"});
KEYS(k25, {29, "EF"}, {15, "Thumb"}, {32, "F"});
KEYS(k26, {30, "Configuration"}, {25, "Scripts"});
KEYS(k30, {33, "Instances"});
KEYS(k28, {28, "On"}, {28, "Off"}, {12, "Resources"});
KEYS(k33, {34, "Params"}, {25, "Asset"});
KEYS(k34, {35, "FlashVars"}, {35, "Settings"});
#undef KEYS

#define ROW(id, report, mode, def, keys) {id, report, mode, def, sizeof(keys) / sizeof(keys[0]), keys}
#define BARE(id, report, mode, def) {id, report, mode, def, 0, nullptr}
// id, reports, mode (1: by key; else every entry takes the default rule), default.
const pdf_walk_rule_t kRules[] = {
    ROW(1, 0, 1, 0, k1),   ROW(2, 0, 1, 0, k2),   ROW(3, 0, 1, 0, k3),   ROW(4, 0, 1, 0, k4),
    BARE(5, 0, 2, 6),      ROW(6, 1, 1, 0, k6),   ROW(7, 0, 1, 0, k7),   ROW(12, 0, 1, 0, k12),
    BARE(8, 1, 5, 0),      ROW(9, 0, 1, 0, k9),   ROW(10, 0, 1, 0, k10), ROW(11, 0, 1, 0, k11),
    ROW(14, 0, 1, 0, k14), ROW(16, 0, 1, 0, k16), BARE(13, 0, 2, 15),    BARE(17, 1, 3, 6),
    BARE(18, 0, 3, 25),    BARE(19, 0, 3, 2),     ROW(20, 0, 1, 0, k20), ROW(21, 0, 1, 0, k21),
    ROW(22, 0, 1, 0, k22), ROW(23, 0, 1, 0, k23), BARE(24, 1, 5, 0),     BARE(15, 1, 5, 0),
    ROW(25, 0, 1, 0, k25), ROW(26, 0, 1, 0, k26), BARE(31, 0, 3, 25),    ROW(30, 0, 1, 0, k30),
    ROW(28, 1, 1, 0, k28), BARE(29, 0, 2, 32),    ROW(33, 0, 1, 0, k33), BARE(32, 1, 5, 0),
    ROW(34, 0, 1, 0, k34), BARE(35, 1, 5, 0),
};
#undef ROW
#undef BARE
static_assert(sizeof(kRules) / sizeof(kRules[0]) == 34);

// Walk limits.
constexpr uint32_t kMaxDepth = 2048;
constexpr uint32_t kMaxScansBeforeRef = 128;
constexpr uint32_t kRebuiltScans = 2048;
constexpr uint32_t kRebuiltDeepScans = 512;
constexpr uint32_t kRebuiltDeep = 256;
constexpr uint64_t kBigPages = 4096;

}  // namespace

// Every reference met in one walk: a hash set of (number, generation),
// grown as needed. References into object streams are kept without their
// generation: their lookup ignores it, so each generation would otherwise
// reach the same object again.
struct pdf_visited_t {
    uint64_t* keys;  // key + 1; 0 = empty
    uint32_t cap;
    uint32_t count;
};

const pdf_walk_rule_t* pdf_walk_rule(uint32_t id) {
    if (!id) return nullptr;
    for (const auto& r : kRules)
        if (r.id == id) return &r;
    return nullptr;
}

const pdf_walk_rule_t* pdf_walk_rule_for_key(const pdf_walk_rule_t* rule, const char* key, uint32_t key_len) {
    if (!rule) return nullptr;
    for (uint32_t i = 0; i < rule->key_count; ++i)
        if (std::strlen(rule->keys[i].key) == key_len && std::memcmp(rule->keys[i].key, key, key_len) == 0)
            return pdf_walk_rule(rule->keys[i].rule);
    return nullptr;
}

void pdf_visited_free(pdf_visited_t** v, host_ctx_t* ctx) {
    if (!v || !*v) return;
    host_free((*v)->keys, ctx);
    host_free(*v, ctx);
    *v = nullptr;
}

namespace {

uint64_t slot_of(uint64_t key, uint32_t cap) { return (key * 0x9E3779B97F4A7C15ull >> 20) & (cap - 1); }

// 1 when key was there, 0 when it was added, -1 without memory.
int visit(pdf_visited_t** vp, uint64_t key, host_ctx_t* ctx) {
    if (!*vp) {
        *vp = static_cast<pdf_visited_t*>(host_calloc(1, sizeof(pdf_visited_t), ctx));
        if (!*vp) return -1;
    }
    pdf_visited_t* v = *vp;
    ++key;
    if (v->cap) {
        for (uint64_t s = slot_of(key, v->cap);; s = (s + 1) & (v->cap - 1)) {
            if (v->keys[s] == key) return 1;
            if (!v->keys[s]) break;
        }
    }
    if ((v->count + 1) * 2 > v->cap) {
        uint32_t cap = v->cap ? v->cap * 2 : 256;
        if (cap > (1u << 28)) return -1;
        auto* keys = static_cast<uint64_t*>(host_calloc(cap, sizeof(uint64_t), ctx));
        if (!keys) return -1;
        for (uint32_t i = 0; i < v->cap; ++i) {
            if (!v->keys[i]) continue;
            uint64_t s = slot_of(v->keys[i], cap);
            while (keys[s]) s = (s + 1) & (cap - 1);
            keys[s] = v->keys[i];
        }
        host_free(v->keys, ctx);
        v->keys = keys;
        v->cap = cap;
    }
    uint64_t s = slot_of(key, v->cap);
    while (v->keys[s]) s = (s + 1) & (v->cap - 1);
    v->keys[s] = key;
    ++v->count;
    return 0;
}

void clear_visited(pdf_visited_t* v) {
    if (v && v->keys) std::memset(v->keys, 0, sizeof(uint64_t) * v->cap);
    if (v) v->count = 0;
}

const pdf_walk_rule_t* child_rule(const pdf_container_t* node, const pdf_object_t* entry) {
    const pdf_walk_rule_t* rule = node->rule;
    if (!rule) return nullptr;
    if (node->kind == PDF_OBJ_ARRAY) return pdf_walk_rule(rule->id);
    if (node->kind != PDF_OBJ_DICT) return nullptr;
    if (rule->mode == 1) return pdf_walk_rule_for_key(rule, entry->key, static_cast<uint32_t>(std::strlen(entry->key)));
    return pdf_walk_rule(rule->default_rule);
}

// Moves to the next entry, popping finished nodes; false when the walk ran
// off the root.
bool advance(pdf_doc_t* doc) {
    pdf_container_t* node = doc->current;
    if (node->cursor) node->cursor = node->cursor->next;
    while (!node->cursor) {
        pdf_container_t* parent = node->parent;
        if (!parent) return false;
        node->parent = nullptr;
        if (doc->depth) --doc->depth;
        node = parent;
        doc->current = node;
        if (node->cursor) node->cursor = node->cursor->next;
    }
    return true;
}

}  // namespace

int pdf_walk_next(pdf_object_t** out, pdf_doc_t* doc) {
    *out = nullptr;
    // A walk that ran off the root is over for this listing: a fresh walk
    // would list every member again.
    if (doc->walk_over) return PDF_E_NOT_FOUND;
    int last = PDF_OK;
    bool troubled = false;
    if (!doc->current) {
        if (!doc->root) return PDF_E_DATA;
        doc->current = doc->root;
        doc->root->rule = pdf_walk_rule(1);
        doc->root->parent = nullptr;
        doc->root->cursor = doc->root->head;
        doc->depth = 0;
        clear_visited(doc->visited);
        if (!doc->root->cursor) {
            doc->current = nullptr;
            doc->walk_over = 1;
            return last;
        }
    } else if (!advance(doc)) {
        doc->current = nullptr;
        doc->walk_over = 1;
        return PDF_E_NOT_FOUND;
    }
    for (;;) {
        pdf_container_t* node = doc->current;
        pdf_object_t* entry = node->cursor->item;
        const pdf_walk_rule_t* rule = child_rule(node, entry);
        bool skip = !rule;
        if (!skip && entry->kind == PDF_OBJ_REF) {
            if (doc->depth > kMaxDepth) {
                skip = true;
            } else {
                pdf_ref_t ref = entry->v.ref;
                const pdf_xref_entry_t* xe = pdf_xref_entry(&doc->xref, ref.num);
                uint64_t gen = xe && xe->type == 2 ? 0 : ref.gen;
                int seen = visit(&doc->visited, ref.num << 16 | gen, doc->ctx);
                if (seen < 0) {
                    doc->walk_over = 1;
                    return PDF_E_NOMEM;
                }
                if (seen) {
                    skip = true;
                } else if (doc->xref.scan_recoveries > kMaxScansBeforeRef) {
                    if (!advance(doc)) doc->current = nullptr;
                    doc->walk_over = 1;
                    return PDF_E_NOT_FOUND;
                } else {
                    int rc = pdf_resolve_object(entry, &doc->xref, doc->in);
                    if (rc) {
                        doc->result = (rc == PDF_E_NOT_FOUND || rc == PDF_W_SCANNED) ? PDF_W_SCANNED : PDF_W_DAMAGED;
                        last = rc;
                        troubled = true;
                        if (rc < 99) skip = true;
                    }
                    if (!skip && !std::strcmp(entry->key, "Pages") && entry->kind == PDF_OBJ_DICT &&
                        entry->length > doc->damage->pages_length)
                        doc->damage->pages_length = entry->length;
                }
            }
        }
        if (!skip && rule->report && entry->kind == PDF_OBJ_DICT && entry->v.cont) {
            entry->v.cont->rule = rule;
            if (!entry->num) {
                entry->num = node->num;
                entry->gen = node->gen;
                entry->v.cont->num = node->num;
                entry->v.cont->gen = node->gen;
            }
            *out = entry;
            return last;
        }
        if (!skip && (entry->kind == PDF_OBJ_DICT || entry->kind == PDF_OBJ_ARRAY) && entry->v.cont &&
            entry->v.cont->head) {
            pdf_container_t* c = entry->v.cont;
            c->parent = node;
            c->rule = rule;
            c->cursor = c->head;
            doc->current = c;
            ++doc->depth;
            continue;
        }
        if (!advance(doc)) {
            doc->current = nullptr;
            doc->walk_over = 1;
            return last;
        }
        if (!troubled && doc->damage->rebuilt && doc->damage->pages_length > kBigPages) {
            uint32_t scans = doc->xref.scan_recoveries;
            if (scans > kRebuiltScans || (scans > kRebuiltDeepScans && doc->depth > kRebuiltDeep)) {
                doc->walk_over = 1;
                return PDF_E_NOT_FOUND;
            }
        }
    }
}
