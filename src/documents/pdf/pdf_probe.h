// PDF's detection tests: the "%PDF-" header, and the scanner's whole-file
// test of a header near the start or a trailer at the end. The scanner and
// the reader read them here (pdf_doc.cpp, pdf_probe.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The header: "%PDF-" and the version. The whole-file test looks for it in
// the file's first PDF_HEADER_SPAN bytes, and for the trailer's keywords
// ("startxref", "trailer" at a line start, "%%EOF") in its last
// PDF_TRAILER_SPAN.
inline constexpr uint32_t PDF_SIGNATURE_LEN = 5;
extern const uint8_t pdf_signature[PDF_SIGNATURE_LEN];
inline constexpr uint64_t PDF_HEADER_SPAN = 1024;
inline constexpr uint64_t PDF_TRAILER_SPAN = 64;

// "%PDF-" at p: 1 or 0.
int pdf_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: "%PDF-" at p.
ProbeAnswer pdf_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's whole-file test over the file of `size` bytes: the header
// in its first bytes, or two of the trailer's keywords in its last.
FileProbeAnswer pdf_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
