// The references one walk has met: a hash set of (number, generation),
// grown as needed, so that each object is visited once.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_doc.h"

struct pdf_visited_t;

// The key of a reference met for a purpose: the rule that reached it
// (pdf_walk.h). An object is visited once for each purpose, so that a path
// that lists nothing (an XObject entry that is no image, a thumbnail, page
// contents) does not hide it from one that lists it (an action, an embedded
// file); the walk's cost stays bounded by the objects times the rules.
// References into object streams are kept without their generation: their
// lookup ignores it, so each generation would otherwise reach the same
// object again. Object numbers stay below 2^31 and purposes below 2^8, so a
// key stays below 2^56.
uint64_t pdf_visit_key(pdf_xref_t* xref, pdf_ref_t ref, uint32_t purpose);
// The key that marks a reported dictionary as listed (a member was made of
// it): by where it stands, in the file or in an object stream's data, so
// that a dictionary any path reaches is one member, and one written inside
// another object too. The top bit keeps these apart from visits.
uint64_t pdf_listed_key(const pdf_object_t* dict);
// Adds key (*v made at the first); *seen when it was there already.
// ARCERR_NO_MEMORY without memory for it (or past 2^27 keys).
[[nodiscard]] int pdf_visit(pdf_visited_t** v, uint64_t key, bool* seen, host_ctx_t* ctx);
// Whether key was added (v may be null: nothing was).
bool pdf_visited_has(const pdf_visited_t* v, uint64_t key);
// Empties the set, keeping its room (v may be null).
void pdf_visited_clear(pdf_visited_t* v);
void pdf_visited_free(pdf_visited_t** v, host_ctx_t* ctx);
