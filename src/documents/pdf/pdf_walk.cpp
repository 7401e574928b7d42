// The walk over the object graph from the catalog. Only the keys a rules
// table names are followed (page tree, name trees, outlines, forms,
// annotations, resources, file specifications, rich media); a dictionary
// reached under a reporting rule is handed out and not entered, but for an
// action, which is then walked on into its Next. The walk is depth first in
// file order, resumes where it left off at each call, resolves references in
// place and visits each object once for each purpose (pdf_visited.h). Once
// it has run off the catalog, the page tree is judged, and the pages a
// damaged tree hides are walked as a root of their own (pdf_pages.h); then
// the entries kept for later (the form's fields), as one more.
#include <cstring>

#include "documents/pdf/pdf_walk.h"
#include "documents/pdf/pdf_pages.h"
#include "documents/pdf/pdf_stream.h"
#include "documents/pdf/pdf_visited.h"

namespace {

#define KEYS(name, ...) const pdf_walk_key_t name[] = {__VA_ARGS__}
KEYS(kCatalog, {PDF_RULE_PAGE_TREE, "Pages"}, {PDF_RULE_NAMES, "Names"}, {PDF_RULE_OUTLINE, "Outlines"},
     {PDF_RULE_ADDITIONAL_ACTIONS, "AA"}, {PDF_RULE_ACTION, "OpenAction"}, {PDF_RULE_ACROFORM, "AcroForm"});
KEYS(kPageTree, {PDF_RULE_PAGE_TREE, "Kids"}, {PDF_RULE_RESOURCES, "Resources"}, {PDF_RULE_CONTENTS, "Contents"},
     {PDF_RULE_XOBJECT, "Thumb"}, {PDF_RULE_ANNOT, "Annots"}, {PDF_RULE_ADDITIONAL_ACTIONS, "AA"},
     {PDF_RULE_PRES_STEPS, "PresSteps"});
KEYS(kNames, {PDF_RULE_JS_TREE, "JavaScript"}, {PDF_RULE_PAGE_NAMES_TREE, "Pages"},
     {PDF_RULE_PAGE_NAMES_TREE, "Templates"}, {PDF_RULE_FILES_TREE, "EmbeddedFiles"});
KEYS(kOutline, {PDF_RULE_OUTLINE, "First"}, {PDF_RULE_OUTLINE, "Last"},
     {PDF_RULE_OUTLINE, "Next", PDF_LINK_CHAIN}, {PDF_RULE_OUTLINE, "Prev", PDF_LINK_CHAIN},
     {PDF_RULE_ACTION, "A"});
KEYS(kAction, {PDF_RULE_ACTION, "Next", PDF_LINK_CHAIN});
KEYS(kAcroForm, {PDF_RULE_FORM, "XFA"}, {PDF_RULE_FIELDS, "Fields"});
KEYS(kResources, {PDF_RULE_XOBJECTS, "XObject"});
KEYS(kJsTree, {PDF_RULE_JS_TREE, "Kids"}, {PDF_RULE_JS_NAMES, "Names"});
KEYS(kFilesTree, {PDF_RULE_FILES_TREE, "Kids"}, {PDF_RULE_FILE_NAMES, "Names"});
KEYS(kPageNamesTree, {PDF_RULE_PAGE_NAMES_TREE, "Kids"}, {PDF_RULE_PAGE_NAMES, "Names"});
// An annotation, or a form field: a field with one widget is often one
// dictionary with it, so both are walked by one rule, whichever path meets
// the dictionary first. A field's actions (A; AA: keystroke, format,
// validate, calculate) are its own, the same keys as a widget's.
KEYS(kAnnot, {PDF_RULE_FILESPEC, "FS"}, {PDF_RULE_ACTION, "A"}, {PDF_RULE_ADDITIONAL_ACTIONS, "AA"},
     {PDF_RULE_RM_SETTINGS, "RichMediaSettings"}, {PDF_RULE_RM_CONTENT, "RichMediaContent"},
     {PDF_RULE_APPEARANCES, "AP"}, {PDF_RULE_MOVIE, "Movie"}, {PDF_RULE_3D, "3DD"}, {PDF_RULE_ANNOT, "Kids"},
     {PDF_RULE_FIELDS, "Parent"});
KEYS(kPresSteps, {PDF_RULE_ACTION, "NA"}, {PDF_RULE_ACTION, "PA"}, {PDF_RULE_PRES_STEPS, "Next", PDF_LINK_CHAIN},
     {PDF_RULE_PRES_STEPS, "Prev", PDF_LINK_CHAIN});
KEYS(kRmSettings, {PDF_RULE_RM_ACTIVATION, "Activation"});
KEYS(kRmContent, {PDF_RULE_RM_ASSETS, "Assets"}, {PDF_RULE_RM_CONFIGURATION, "Configurations"});
KEYS(kAppearances, {PDF_RULE_FORM, "N"}, {PDF_RULE_FORM, "R"}, {PDF_RULE_FORM, "D"});
KEYS(kMovie, {PDF_RULE_FILESPEC, "F"});
KEYS(kFilespec, {PDF_RULE_EF, "EF"}, {PDF_RULE_XOBJECT, "Thumb"}, {PDF_RULE_EMBEDDED_FILE, "F"});
KEYS(kRmActivation, {PDF_RULE_RM_CONFIGURATION, "Configuration"}, {PDF_RULE_FILESPEC, "Scripts"});
KEYS(kRmConfiguration, {PDF_RULE_RM_INSTANCE, "Instances"});
KEYS(kRmInstance, {PDF_RULE_RM_PARAMS, "Params"}, {PDF_RULE_FILESPEC, "Asset"});
KEYS(kRmParams, {PDF_RULE_RM_PARAM, "FlashVars"}, {PDF_RULE_RM_PARAM, "Settings"});
KEYS(kFormXObject, {PDF_RULE_RESOURCES, "Resources"});
#undef KEYS

#define ROW(id, report, mode, def, keys) {id, report, mode, def, sizeof(keys) / sizeof(keys[0]), keys}
#define BARE(id, report, mode, def) {id, report, mode, def, 0, nullptr}
// id, reports, mode, default rule (0: none), keys. An appearance (N, R or D
// of an annotation's AP) is a stream or a dictionary of states, each a
// stream: the form rule enters the latter and reports each state.
const pdf_walk_rule_t kRules[] = {
    ROW(PDF_RULE_CATALOG, 0, PDF_WALK_BY_KEY, 0, kCatalog),
    ROW(PDF_RULE_PAGE_TREE, 0, PDF_WALK_BY_KEY, 0, kPageTree),
    ROW(PDF_RULE_NAMES, 0, PDF_WALK_BY_KEY, 0, kNames),
    ROW(PDF_RULE_OUTLINE, 0, PDF_WALK_BY_KEY, 0, kOutline),
    BARE(PDF_RULE_ADDITIONAL_ACTIONS, 0, PDF_WALK_EVERY_ENTRY, PDF_RULE_ACTION),
    ROW(PDF_RULE_ACTION, 1, PDF_WALK_BY_KEY, 0, kAction),
    ROW(PDF_RULE_ACROFORM, 0, PDF_WALK_BY_KEY, 0, kAcroForm),
    ROW(PDF_RULE_RESOURCES, 0, PDF_WALK_BY_KEY, 0, kResources),
    BARE(PDF_RULE_CONTENTS, 1, PDF_WALK_LEAF, 0),
    ROW(PDF_RULE_JS_TREE, 0, PDF_WALK_BY_KEY, 0, kJsTree),
    ROW(PDF_RULE_FILES_TREE, 0, PDF_WALK_BY_KEY, 0, kFilesTree),
    ROW(PDF_RULE_PAGE_NAMES_TREE, 0, PDF_WALK_BY_KEY, 0, kPageNamesTree),
    ROW(PDF_RULE_ANNOT, 0, PDF_WALK_BY_KEY, 0, kAnnot),
    ROW(PDF_RULE_PRES_STEPS, 0, PDF_WALK_BY_KEY, 0, kPresSteps),
    BARE(PDF_RULE_XOBJECTS, 0, PDF_WALK_EVERY_ENTRY, PDF_RULE_XOBJECT),
    BARE(PDF_RULE_JS_NAMES, 1, PDF_WALK_NAME_ARRAY, PDF_RULE_ACTION),
    BARE(PDF_RULE_FILE_NAMES, 0, PDF_WALK_NAME_ARRAY, PDF_RULE_FILESPEC),
    BARE(PDF_RULE_PAGE_NAMES, 0, PDF_WALK_NAME_ARRAY, PDF_RULE_PAGE_TREE),
    ROW(PDF_RULE_RM_SETTINGS, 0, PDF_WALK_BY_KEY, 0, kRmSettings),
    ROW(PDF_RULE_RM_CONTENT, 0, PDF_WALK_BY_KEY, 0, kRmContent),
    ROW(PDF_RULE_APPEARANCES, 0, PDF_WALK_BY_KEY, 0, kAppearances),
    ROW(PDF_RULE_MOVIE, 0, PDF_WALK_BY_KEY, 0, kMovie),
    BARE(PDF_RULE_3D, 1, PDF_WALK_LEAF, 0),
    BARE(PDF_RULE_XOBJECT, 1, PDF_WALK_IMAGE_OR_FORM, PDF_RULE_FORM_XOBJECT),
    ROW(PDF_RULE_FILESPEC, 0, PDF_WALK_BY_KEY, 0, kFilespec),
    ROW(PDF_RULE_RM_ACTIVATION, 0, PDF_WALK_BY_KEY, 0, kRmActivation),
    BARE(PDF_RULE_RM_ASSETS, 0, PDF_WALK_NAME_ARRAY, PDF_RULE_FILESPEC),
    ROW(PDF_RULE_RM_CONFIGURATION, 0, PDF_WALK_BY_KEY, 0, kRmConfiguration),
    BARE(PDF_RULE_FORM, 1, PDF_WALK_STREAM_OR_STATES, PDF_RULE_FORM_STATE),
    BARE(PDF_RULE_EF, 0, PDF_WALK_EVERY_ENTRY, PDF_RULE_EMBEDDED_FILE),
    ROW(PDF_RULE_RM_INSTANCE, 0, PDF_WALK_BY_KEY, 0, kRmInstance),
    BARE(PDF_RULE_EMBEDDED_FILE, 1, PDF_WALK_LEAF, 0),
    ROW(PDF_RULE_RM_PARAMS, 0, PDF_WALK_BY_KEY, 0, kRmParams),
    BARE(PDF_RULE_RM_PARAM, 1, PDF_WALK_LEAF, 0),
    BARE(PDF_RULE_FORM_STATE, 1, PDF_WALK_LEAF, 0),
    ROW(PDF_RULE_FORM_XOBJECT, 0, PDF_WALK_BY_KEY, 0, kFormXObject),
    BARE(PDF_RULE_FIELDS, 0, PDF_WALK_LATER, PDF_RULE_ANNOT),
};
#undef ROW
#undef BARE
static_assert(sizeof(kRules) / sizeof(kRules[0]) == 37);

// References are followed this deep in nesting (a chain's links stand as
// deep as the first: PDF_LINK_CHAIN). No writer nests outlines, fields or
// name trees near it, and the page tree's check counts on it
// (pdf_pages.cpp). A reference below it is not followed, and the listing
// tells so. (The cost needs no bound of its own: each object is visited
// once, and the searches that repair damage have theirs,
// pdf_search_allowed; what the walk resolved is freed without recursion,
// pdf_container_free.)
constexpr uint32_t kMaxDepth = 2048;

}  // namespace

const pdf_walk_rule_t* pdf_walk_rule(uint32_t id) {
    if (!id) return nullptr;
    for (const auto& r : kRules)
        if (r.id == id) return &r;
    return nullptr;
}

const pdf_walk_key_t* pdf_walk_key(const pdf_walk_rule_t* rule, const char* key, uint32_t key_len) {
    if (!rule) return nullptr;
    for (uint32_t i = 0; i < rule->key_count; ++i)
        if (std::strlen(rule->keys[i].key) == key_len && std::memcmp(rule->keys[i].key, key, key_len) == 0)
            return &rule->keys[i];
    return nullptr;
}

namespace {

// The rule of an entry of node; *chain when the entry is the next link of a
// chain (its key says so, or it stands in an array of such links).
const pdf_walk_rule_t* child_rule(const pdf_container_t* node, const pdf_object_t* entry, bool* chain) {
    *chain = false;
    const pdf_walk_rule_t* rule = node->rule;
    if (!rule) return nullptr;
    // A name tree's Names array pairs names with values: each value is what
    // the tree names (a page of the Pages tree is walked as a page).
    if (node->kind == PDF_OBJ_ARRAY && rule->mode == PDF_WALK_NAME_ARRAY) return pdf_walk_rule(rule->default_rule);
    if (node->kind == PDF_OBJ_ARRAY) {
        *chain = node->chain;
        return pdf_walk_rule(rule->id);
    }
    if (node->kind != PDF_OBJ_DICT) return nullptr;
    if (rule->mode != PDF_WALK_BY_KEY) return pdf_walk_rule(rule->default_rule);
    const pdf_walk_key_t* k = pdf_walk_key(rule, entry->key, static_cast<uint32_t>(std::strlen(entry->key)));
    if (!k) return nullptr;
    *chain = k->link == PDF_LINK_CHAIN;
    return pdf_walk_rule(k->rule);
}

// Whether a dictionary the walk reached is a stream's. Only an object of
// its own in the file can be: a direct dictionary, or one read out of an
// object stream, is plain. A dictionary with a Length is taken for a
// stream even when its keyword is damaged, so that the damage is told
// where its data is read.
bool holds_stream(const pdf_object_t* entry, bool indirect, pdf_input_t* in) {
    if (!indirect || entry->in_objstm || entry->v.cont->in_memory) return false;
    return pdf_dict_find(entry->v.cont, "Length") ||
           pdf_stream_keyword_at(in, entry->offset + entry->length);
}

// Whether a dictionary is a form XObject's: its Subtype is the name Form.
bool is_form_xobject(const pdf_container_t* c) {
    const pdf_object_t* subtype = pdf_dict_find(c, "Subtype");
    return subtype && subtype->kind == PDF_OBJ_NAME && !std::strcmp(subtype->v.name, "Form");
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
        doc->depth = parent->walk_depth;
        node = parent;
        doc->current = node;
        if (node->cursor) node->cursor = node->cursor->next;
    }
    return true;
}

// Makes c, with the rule id, the walk's root; false when it holds nothing.
bool start_root(pdf_doc_t* doc, pdf_container_t* c, uint32_t id) {
    if (!c || !c->head) return false;
    c->rule = pdf_walk_rule(id);
    c->parent = nullptr;
    c->cursor = c->head;
    c->walk_depth = 0;
    c->chain = 0;
    doc->current = c;
    doc->depth = 0;
    return true;
}

// Once the walk has run off the catalog: the page tree is judged, and when
// it is damaged (told on the next member, or at the end) the pages it hides
// become the walk's next root. Then the entries kept for later (the form's
// fields) become one more, walked as annotations. False when there is
// nothing more to walk.
bool next_root(pdf_doc_t* doc) {
    if (!doc->pages_checked) {
        doc->pages_checked = 1;
        if (pdf_page_tree_damaged(doc)) {
            if (!doc->unread) doc->unread = ARCERR_MALFORMED_HEADER;
            if (!pdf_find_lost_pages(doc, &doc->lost_pages) && start_root(doc, doc->lost_pages, PDF_RULE_PAGE_TREE))
                return true;
        }
    }
    if (doc->later_walked) return false;
    doc->later_walked = 1;
    return start_root(doc, doc->later, pdf_walk_rule(PDF_RULE_FIELDS)->default_rule);
}

// The walk is over for this listing: a fresh walk would list every member
// again.
int end_walk(pdf_doc_t* doc, int rc) {
    doc->current = nullptr;
    doc->walk_over = 1;
    doc->walk_on = 0;
    return rc;
}

// Frees the list of entries kept for later, not the entries.
void release_later(pdf_doc_t* doc) {
    pdf_container_t* c = doc->later;
    if (!c) return;
    for (pdf_list_node_t* n = c->head; n;) {
        pdf_list_node_t* next = n->next;
        host_free(n, doc->ctx);
        n = next;
    }
    host_free(c, doc->ctx);
    doc->later = nullptr;
}

// Keeps entry for the walk after the rest; false without memory for it.
bool keep_for_later(pdf_doc_t* doc, pdf_object_t* entry) {
    if (!doc->later && pdf_container_create(&doc->later, PDF_OBJ_ARRAY, nullptr, doc->ctx)) return false;
    return pdf_container_append(doc->later, entry, doc->ctx) == ARCERR_OK;
}

// What becomes of an entry once its reference is dealt with.
enum class Entry { Use, Skip, Stop };

// An entry that is a reference: visited once per walk for its purpose (the
// rule that reached it, pdf_visit_key), resolved in place; *last takes the
// resolution's answer when it failed or warned: the warning for an object
// that is nowhere or does not read, which that warning tells in full, the
// error itself for any other failure. Entry::Stop ends the call with *stop.
// The catalog is walked as the root only: a reference back to it (a
// widget's Parent) would walk its actions again.
Entry resolve_entry(pdf_doc_t* doc, pdf_object_t* entry, uint32_t purpose, int* last, int* stop) {
    if (doc->depth > kMaxDepth) {
        if (!doc->unread) doc->unread = ARCERR_MALFORMED_HEADER;
        return Entry::Skip;
    }
    const pdf_ref_t ref = entry->v.ref;
    if (doc->catalog.num && pdf_visit_key(&doc->xref, ref, 0) == pdf_visit_key(&doc->xref, doc->catalog, 0))
        return Entry::Skip;
    bool seen = false;
    if (pdf_visit(&doc->visited, pdf_visit_key(&doc->xref, ref, purpose), &seen, doc->ctx)) {
        doc->walk_over = 1;
        *stop = ARCERR_NO_MEMORY;
        return Entry::Stop;
    }
    if (seen) return Entry::Skip;
    bool unparsed = false;
    int rc = pdf_resolve_object(entry, &doc->xref, doc->in, &unparsed);
    // The input answers ARCERR_READ at the file's end as at a read the host
    // failed: an object the file ends inside is a file cut short (19), not
    // a read that failed, unless the host did fail one.
    if (rc == ARCERR_READ && !host_read_failed(doc->ctx)) rc = ARCERR_UNEXPECTED_EOF;
    if (rc) {
        // Found by scanning, damaged or unread: one warning tells them all.
        doc->result = ARCERR_MALFORMED_HEADER;
        const bool told = !pdf_is_error(rc) || unparsed || rc == ARCERR_NOT_FOUND;
        *last = told ? static_cast<int>(doc->result) : rc;
        // Told whether or not a member follows in this step: on the next
        // member, or else at the listing's end.
        doc->unread = doc->result;
        if (pdf_is_error(rc)) return Entry::Skip;
    }
    return Entry::Use;
}

// Hands out a dictionary a reporting rule reached: it takes the rule and,
// written inside another object, that object's number and generation.
void report(pdf_object_t* entry, const pdf_container_t* node, const pdf_walk_rule_t* rule) {
    entry->v.cont->rule = rule;
    if (!entry->num) {
        entry->num = node->num;
        entry->gen = node->gen;
        entry->v.cont->num = node->num;
        entry->v.cont->gen = node->gen;
    }
}

// Goes down into a dictionary or array that has entries, one level deeper
// than node, or as deep for the next link of a chain; false when there is
// nothing to enter.
bool enter(pdf_doc_t* doc, pdf_container_t* node, pdf_object_t* entry, const pdf_walk_rule_t* rule, bool chain) {
    if ((entry->kind != PDF_OBJ_DICT && entry->kind != PDF_OBJ_ARRAY) || !entry->v.cont || !entry->v.cont->head)
        return false;
    pdf_container_t* c = entry->v.cont;
    c->parent = node;
    c->rule = rule;
    c->cursor = c->head;
    c->walk_depth = chain ? node->walk_depth : node->walk_depth + 1;
    c->chain = chain;
    doc->current = c;
    doc->depth = c->walk_depth;
    return true;
}

// The dictionary reported last, when its rule names keys to walk on into:
// entered now that the lister has had it.
bool walk_on(pdf_doc_t* doc) {
    if (!doc->walk_on) return false;
    doc->walk_on = 0;
    pdf_container_t* node = doc->current;
    pdf_object_t* entry = node->cursor->item;
    bool chain = false;
    const pdf_walk_rule_t* rule = child_rule(node, entry, &chain);
    return rule && enter(doc, node, entry, rule, chain);
}

}  // namespace

int pdf_walk_next(pdf_object_t** out, pdf_doc_t* doc) {
    *out = nullptr;
    if (doc->walk_over) return ARCERR_OK;
    // The answer of the call's last resolution that failed or warned.
    int last = ARCERR_OK;
    if (!doc->current) {
        if (!doc->root) return ARCERR_BAD_DATA;
        pdf_visited_clear(doc->visited);
        release_later(doc);
        doc->walk_on = 0;
        if (!start_root(doc, doc->root, PDF_RULE_CATALOG)) return end_walk(doc, last);
    } else if (!walk_on(doc) && !advance(doc) && !next_root(doc)) {
        return end_walk(doc, ARCERR_OK);
    }
    for (;;) {
        pdf_container_t* node = doc->current;
        pdf_object_t* entry = node->cursor->item;
        bool chain = false;
        const pdf_walk_rule_t* rule = child_rule(node, entry, &chain);
        const bool indirect = entry->kind == PDF_OBJ_REF;
        Entry what = rule ? Entry::Use : Entry::Skip;
        if (rule && rule->mode == PDF_WALK_LATER) {
            if (!keep_for_later(doc, entry)) return end_walk(doc, ARCERR_NO_MEMORY);
            what = Entry::Skip;
        } else if (rule && indirect) {
            int stop = ARCERR_OK;
            what = resolve_entry(doc, entry, rule->id, &last, &stop);
            if (what == Entry::Stop) return stop;
        }
        if (what == Entry::Use) {
            const bool dict = entry->kind == PDF_OBJ_DICT && entry->v.cont;
            const bool states =
                rule->mode == PDF_WALK_STREAM_OR_STATES && dict && !holds_stream(entry, indirect, doc->in);
            const bool form = rule->mode == PDF_WALK_IMAGE_OR_FORM && dict && is_form_xobject(entry->v.cont);
            if (rule->report && dict && !states && !form) {
                report(entry, node, rule);
                doc->walk_on = rule->mode == PDF_WALK_BY_KEY && rule->key_count;
                *out = entry;
                return last;
            }
            if (enter(doc, node, entry, form ? pdf_walk_rule(rule->default_rule) : rule, chain)) continue;
        }
        if (!advance(doc) && !next_root(doc)) return end_walk(doc, last);
    }
}

void pdf_walk_release(pdf_doc_t* doc) { release_later(doc); }
