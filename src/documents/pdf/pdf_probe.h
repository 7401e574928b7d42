// PDF's detection tests: the "%PDF-" header, and the scanner's whole-file
// test of a header near the start or a trailer at the end. The scanner and
// the reader read them here (pdf_doc.cpp, pdf_probe.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// "%PDF-" at p: 1 or 0.
int pdf_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's whole-file test over the file of `size` bytes: "%PDF-" in
// its first 1,024 bytes, or two of "startxref", "trailer" (at a line start)
// and "%%EOF" in its last 64. 1 or 0.
int pdf_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
