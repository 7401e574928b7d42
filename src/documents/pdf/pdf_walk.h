// The walk over the document's objects from the catalog: the rules that say
// which keys lead on and which values become members. Its visited set
// (pdf_visited.h) bounds it.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_doc.h"

// The rules: what a dictionary or array reached under a key is. A rule
// that reports hands its dictionary to the lister (pdf_format.cpp), which
// makes the member its id names.
enum pdf_walk_rule_id : uint32_t {
    PDF_RULE_CATALOG = 1,
    PDF_RULE_PAGE_TREE = 2,          // a page tree node or a page
    PDF_RULE_NAMES = 3,              // the catalog's name dictionary
    PDF_RULE_OUTLINE = 4,
    PDF_RULE_ADDITIONAL_ACTIONS = 5,
    PDF_RULE_ACTION = 6,             // reports: a script, link or other action
    PDF_RULE_ACROFORM = 7,
    PDF_RULE_CONTENTS = 8,           // reports: page contents, never listed
    PDF_RULE_JS_TREE = 9,
    PDF_RULE_FILES_TREE = 10,
    PDF_RULE_PAGE_NAMES_TREE = 11,   // the Pages and Templates name trees
    PDF_RULE_RESOURCES = 12,
    PDF_RULE_XOBJECTS = 13,
    PDF_RULE_ANNOT = 14,
    PDF_RULE_XOBJECT = 15,           // reports: an image; a form XObject is entered (PDF_WALK_IMAGE_OR_FORM)
    PDF_RULE_PRES_STEPS = 16,
    PDF_RULE_JS_NAMES = 17,          // reports: the actions of the JavaScript name tree
    PDF_RULE_FILE_NAMES = 18,
    PDF_RULE_PAGE_NAMES = 19,
    PDF_RULE_RM_SETTINGS = 20,
    PDF_RULE_RM_CONTENT = 21,
    PDF_RULE_APPEARANCES = 22,       // an annotation's AP
    PDF_RULE_MOVIE = 23,
    PDF_RULE_3D = 24,                // reports: 3D data
    PDF_RULE_FILESPEC = 25,
    PDF_RULE_RM_ACTIVATION = 26,
    PDF_RULE_FORM = 28,              // reports: XFA or an appearance (a stream, or a dictionary of states)
    PDF_RULE_EF = 29,
    PDF_RULE_RM_CONFIGURATION = 30,
    PDF_RULE_RM_ASSETS = 31,
    PDF_RULE_EMBEDDED_FILE = 32,     // reports: an embedded file stream
    PDF_RULE_RM_INSTANCE = 33,
    PDF_RULE_RM_PARAMS = 34,
    PDF_RULE_RM_PARAM = 35,          // reports: rich-media parameters (unsupported)
    PDF_RULE_FORM_STATE = 36,        // reports: one state's appearance stream
    PDF_RULE_FORM_XOBJECT = 37,      // a form XObject: the images its resources draw
    PDF_RULE_FIELDS = 38,            // the form's fields, a widget's Parent: kept for later (PDF_WALK_LATER)
};

// How a dictionary's entries find their rule (an array's elements always
// take the array's own rule).
enum pdf_walk_mode : uint32_t {
    PDF_WALK_BY_KEY = 1,           // the rule its key names; other keys are not followed
    PDF_WALK_EVERY_ENTRY = 2,      // every entry takes the default rule
    PDF_WALK_NAME_ARRAY = 3,       // the Names array of a name tree: every entry, by the default
    // A reporting rule whose dictionary is reported when it is a stream and
    // entered when it is a plain dictionary (an appearance's states), every
    // entry by the default rule.
    PDF_WALK_STREAM_OR_STATES = 4,
    PDF_WALK_LEAF = 5,             // reported, never entered
    // A reporting rule whose dictionary is entered under its default rule
    // when it is a form XObject (Subtype Form), and reported otherwise: an
    // image a page draws only through a form is a member too, as pdfimages
    // lists it.
    PDF_WALK_IMAGE_OR_FORM = 6,
    // The entry is kept, unresolved, and walked under the default rule once
    // the rest of the document has been (pdf_doc_t::later): a form's fields
    // and a widget's Parent lead to dictionaries the pages name too (a field
    // merged with its widget, the other widgets of a field), which are then
    // listed where the pages have them, each once.
    PDF_WALK_LATER = 7,
};

// How the dictionary or array under a key stands to the one that names it:
// inside it (the walk goes one level deeper), or next to it, the next link
// of a chain (an outline's next item, an action's Next), as deep. Chains
// are walked to any length: only nesting is bounded.
enum pdf_walk_link : uint32_t {
    PDF_LINK_NESTED = 0,
    PDF_LINK_CHAIN = 1,
};

struct pdf_walk_key_t {
    uint32_t rule;
    const char* key;
    uint32_t link = PDF_LINK_NESTED;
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
// The key row of rule for key (none when the rule does not name it).
const pdf_walk_key_t* pdf_walk_key(const pdf_walk_rule_t* rule, const char* key, uint32_t key_len);
// The next dictionary a reporting rule reaches, in *out; null at the walk's
// end. A reported dictionary whose rule names keys (an action) is walked on
// into them at the next call. The answer is the last warning met on the way
// (an object found by scanning, damaged or unread), or an error that stopped
// a resolution or the walk.
[[nodiscard]] int pdf_walk_next(pdf_object_t** out, pdf_doc_t* doc);
// Frees what the walk keeps beside the objects (its list of entries for
// later); the objects are the document's.
void pdf_walk_release(pdf_doc_t* doc);
