// A page tree that repeats a kid or whose Count its leaves do not reach hides
// pages: "6 0 R 7 0 R 7 0 R 9 0 R" where 8 belonged leaves page 8 and what
// hangs below it (its images, actions, links) to no walk. The tree is judged
// after the walk, over the objects the walk resolved in place; when it fails,
// the page objects the walk has not met are looked for among every object
// the cross-reference data lists, and walked as roots of their own.
#include <cstring>

#include "documents/pdf/pdf_pages.h"
#include "documents/pdf/pdf_visited.h"
#include "documents/pdf/pdf_walk.h"

namespace {

// The walk follows references 2048 containers deep, and each level of a page
// tree is two (a node and its Kids array): no tree it resolved is deeper.
constexpr uint32_t kMaxLevels = 1024;

// A node being counted: its Kids entries still to see, its leaves so far,
// and whether every kid so far was judged.
struct Level {
    const pdf_container_t* node;
    const pdf_list_node_t* at;
    uint64_t leaves;
    bool known;
};

struct TreeCheck {
    pdf_doc_t* doc;
    pdf_visited_t* kids = nullptr;  // every kid met, by its reference
    Level* levels = nullptr;
    uint32_t depth = 0, cap = 0;
    bool damaged = false;
    bool failed = false;            // no memory: the check gives up, judging nothing
};

// A kid met by its reference: true the first time; met again, the tree
// repeats it.
bool first_time(TreeCheck* t, uint64_t num, uint16_t gen) {
    bool seen = false;
    if (pdf_visit(&t->kids, num << 16 | gen, &seen, t->doc->ctx)) {
        t->failed = true;
        return false;
    }
    if (seen) t->damaged = true;
    return !seen;
}

// A reference the walk left unresolved in the tree: met first by another
// path, it reads, and what it holds is not judged here; when it does not read
// (the walk has told so), the pages below it are hidden. Read into a record
// of its own, charged to the searches' budget.
void judge_unresolved(TreeCheck* t, pdf_ref_t ref) {
    pdf_doc_t* doc = t->doc;
    if (!pdf_search_allowed(&doc->xref, doc->in->size)) return;
    pdf_object_t* o;
    if (pdf_object_create(&o, doc->ctx)) {
        t->failed = true;
        return;
    }
    o->kind = PDF_OBJ_REF;
    o->v.ref = ref;
    const int rc = pdf_resolve_object(o, &doc->xref, doc->in);
    doc->xref.searched += o->length;
    if (rc == ARCERR_NO_MEMORY) t->failed = true;
    else if (pdf_is_error(rc)) t->damaged = true;
    pdf_object_free(o, doc->ctx);
}

// What a node's Kids are to the count.
enum class Kids { Entered, Unknown, None };

// Goes down into a node when its Kids read as an array. Kids the walk left
// unresolved, or a tree deeper than the walk goes, leave the node's leaves
// unknown; Kids of any other kind hold none (a node that claims more is
// damaged by its Count).
Kids push(TreeCheck* t, const pdf_container_t* node) {
    const pdf_object_t* kids = pdf_dict_find(node, "Kids");
    if (!kids) return Kids::None;
    if (kids->kind == PDF_OBJ_REF) {
        judge_unresolved(t, kids->v.ref);
        return Kids::Unknown;
    }
    if (kids->kind != PDF_OBJ_ARRAY || !kids->v.cont) return Kids::None;
    if (t->depth == kMaxLevels) return Kids::Unknown;
    if (t->depth == t->cap) {
        const uint32_t cap = t->cap ? t->cap * 2 : 16;
        void* p = host_realloc(t->levels, cap * sizeof(Level), t->cap * sizeof(Level), t->doc->ctx);
        if (!p) {
            t->failed = true;
            return Kids::Unknown;
        }
        t->levels = static_cast<Level*>(p);
        t->cap = cap;
    }
    t->levels[t->depth++] = Level{node, kids->v.cont->head, 0, true};
    return Kids::Entered;
}

// The Count a node claims, in *count; false when it has none to judge.
bool count_of(const pdf_container_t* node, uint64_t* count) {
    const pdf_object_t* c = pdf_dict_find(node, "Count");
    if (!c || c->kind != PDF_OBJ_INT || c->v.i < 0) return false;
    *count = static_cast<uint32_t>(c->v.i);
    return true;
}

// Whether a node claims a Count above 0.
bool claims_pages(const pdf_container_t* node) {
    uint64_t count = 0;
    return count_of(node, &count) && count > 0;
}

// A node whose kids were all seen: its Count against its leaves, and its
// leaves to its parent.
void pop(TreeCheck* t) {
    const Level done = t->levels[--t->depth];
    uint64_t count = 0;
    if (done.known && count_of(done.node, &count) && count != done.leaves) t->damaged = true;
    if (!t->depth) return;
    Level& up = t->levels[t->depth - 1];
    up.leaves += done.leaves;
    up.known = up.known && done.known;
}

// One kid of the innermost node. A reference still unresolved is a kid the
// walk met before (here: a repeat) or could not read; a dictionary is a page,
// or a node when it has Kids; anything else holds no page. A dictionary
// written in the Kids array itself has no reference of its own (it takes its
// array's number).
void see_kid(TreeCheck* t, const pdf_object_t* kid, const pdf_container_t* kids_array) {
    Level& level = t->levels[t->depth - 1];
    if (kid->kind == PDF_OBJ_REF) {
        level.known = false;
        if (first_time(t, kid->v.ref.num, kid->v.ref.gen)) judge_unresolved(t, kid->v.ref);
        return;
    }
    if (kid->kind != PDF_OBJ_DICT || !kid->v.cont) return;
    if (kid->num != kids_array->num || kid->gen != kids_array->gen) first_time(t, kid->num, kid->gen);
    if (!pdf_dict_find(kid->v.cont, "Kids")) {
        ++level.leaves;
        return;
    }
    const Kids kids = push(t, kid->v.cont);  // the levels may move
    if (kids == Kids::Unknown) t->levels[t->depth - 1].known = false;
    if (kids == Kids::None && claims_pages(kid->v.cont)) t->damaged = true;
}

// The tree from the catalog's Pages dictionary. A root without Kids that
// claims no Count hides nothing (a writer that made a page the root: it was
// walked as one).
void check_tree(TreeCheck* t, const pdf_container_t* root) {
    const Kids kids = push(t, root);
    if (kids == Kids::None && claims_pages(root)) t->damaged = true;
    if (kids != Kids::Entered) return;
    while (t->depth && !t->failed) {
        Level& level = t->levels[t->depth - 1];
        if (!level.at) {
            pop(t);
            continue;
        }
        const pdf_list_node_t* n = level.at;
        level.at = n->next;
        see_kid(t, n->item, n->parent);
    }
}

}  // namespace

bool pdf_page_tree_damaged(pdf_doc_t* doc) {
    TreeCheck t{doc};
    for (const pdf_list_node_t* n = doc->root ? doc->root->head : nullptr; n && !t.failed; n = n->next) {
        const pdf_object_t* e = n->item;
        if (std::strcmp(e->key, "Pages") != 0) continue;
        t.depth = 0;
        if (e->kind == PDF_OBJ_DICT && e->v.cont) check_tree(&t, e->v.cont);
        if (e->kind == PDF_OBJ_REF) judge_unresolved(&t, e->v.ref);
    }
    pdf_visited_free(&t.kids, doc->ctx);
    host_free(t.levels, doc->ctx);
    return t.damaged && !t.failed;
}

namespace {

bool is_page(const pdf_object_t* o) {
    if (o->kind != PDF_OBJ_DICT || !o->v.cont) return false;
    const pdf_object_t* type = pdf_dict_find(o->v.cont, "Type");
    return type && type->kind == PDF_OBJ_NAME && !std::strcmp(type->v.name, "Page");
}

// Resolves object ref into a fresh record; a page is kept in pages (marked
// visited), anything else freed. What it read is charged: the object's
// text, and an object stream decoded for it.
int look_at(pdf_doc_t* doc, pdf_ref_t ref, uint64_t key, pdf_container_t* pages) {
    pdf_xref_t* xref = &doc->xref;
    pdf_object_t* o;
    if (pdf_object_create(&o, doc->ctx)) return ARCERR_NO_MEMORY;
    o->kind = PDF_OBJ_REF;
    o->v.ref = ref;
    const pdf_objstm_t* cached = xref->objstm;
    const int rc = pdf_resolve_object(o, xref, doc->in);
    if (xref->objstm && xref->objstm != cached) xref->searched += xref->objstm->data->size;
    xref->searched += o->length;  // 0 when it did not resolve
    if (pdf_is_error(rc) || !is_page(o)) {
        pdf_object_free(o, doc->ctx);
        return rc == ARCERR_NO_MEMORY ? rc : ARCERR_OK;
    }
    bool seen = false;
    if (pdf_visit(&doc->visited, key, &seen, doc->ctx) || pdf_container_append(pages, o, doc->ctx)) {
        pdf_object_free(o, doc->ctx);
        return ARCERR_NO_MEMORY;
    }
    return ARCERR_OK;
}

}  // namespace

int pdf_find_lost_pages(pdf_doc_t* doc, pdf_container_t** out) {
    int rc = pdf_container_create(out, PDF_OBJ_ARRAY, nullptr, doc->ctx);
    if (rc) return rc;
    pdf_xref_t* xref = &doc->xref;
    for (const pdf_xref_chunk_t* ch = xref->chunks; ch; ch = ch->next) {
        for (uint32_t i = 0; i < ch->count; ++i) {
            const pdf_xref_entry_t& e = ch->entries[i];
            const bool compressed = e.type == PDF_XREF_COMPRESSED;
            if (!compressed && !pdf_xref_in_file(e.type)) continue;
            const pdf_ref_t ref{ch->first + uint64_t{i}, compressed ? uint16_t{0} : e.gen};
            const uint64_t key = pdf_visit_key(xref, ref, PDF_RULE_PAGE_TREE);
            if (pdf_visited_has(doc->visited, key)) continue;
            if (!pdf_search_allowed(xref, doc->in->size)) return ARCERR_OK;
            rc = look_at(doc, ref, key, *out);
            if (rc) return rc;
        }
    }
    return ARCERR_OK;
}
