// The references one walk has met: a hash set of (number, generation),
// grown as needed, so that each object is visited once.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_doc.h"

struct pdf_visited_t;

// The key of a reference. References into object streams are kept without
// their generation: their lookup ignores it, so each generation would
// otherwise reach the same object again.
uint64_t pdf_visit_key(pdf_xref_t* xref, pdf_ref_t ref);
// The page walk keeps keys of its own: a page met first as something else
// (the page of a destination, an OpenAction's [page /Fit] in a catalog that
// names it before its Pages) is still walked as a page when the page tree
// reaches it. Keys stay below 2^47 (object numbers below 2^31, 16 bits of
// generation), so the top bit is free for it.
inline constexpr uint64_t PDF_VISIT_AS_PAGE = uint64_t{1} << 63;
// Adds key (*v made at the first); *seen when it was there already.
// ARCERR_NO_MEMORY without memory for it (or past 2^27 keys).
[[nodiscard]] int pdf_visit(pdf_visited_t** v, uint64_t key, bool* seen, host_ctx_t* ctx);
// Whether key was added (v may be null: nothing was).
bool pdf_visited_has(const pdf_visited_t* v, uint64_t key);
// Empties the set, keeping its room (v may be null).
void pdf_visited_clear(pdf_visited_t* v);
void pdf_visited_free(pdf_visited_t** v, host_ctx_t* ctx);
