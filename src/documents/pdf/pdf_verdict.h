// The verdict on a document's active content, reported to the host's
// property services.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_doc.h"

void pdf_report_active_content(pdf_doc_t* doc, host_ctx_t* ctx);
void pdf_verdict_for(uint64_t js, uint64_t uri, uint32_t* level, uint32_t* score);
