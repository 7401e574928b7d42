// The page tree checked once the walk has been through it, and the pages a
// damaged tree hides from the walk found among the document's objects.
#pragma once

#include "documents/pdf/pdf_doc.h"

// Whether a page tree of the catalog lists a kid twice, or holds a node whose
// kids' leaves do not add up to its Count. Only what the walk resolved is
// judged: a kid it left unread (met by another path first, or damaged and
// told) makes its node's count unknown, never wrong.
bool pdf_page_tree_damaged(pdf_doc_t* doc);
// Every object the cross-reference data lists that the walk has not met as a
// page and that is a page (a dictionary of Type Page), resolved, marked
// visited and kept in *out (an array, owned by the caller; made even when
// empty). The objects looked at are charged to the searches' budget; a
// refusal ends the search and is told as any other. ARCERR_OK, or
// ARCERR_NO_MEMORY.
[[nodiscard]] int pdf_find_lost_pages(pdf_doc_t* doc, pdf_container_t** out);
