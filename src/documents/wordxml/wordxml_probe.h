// Word 2003 XML's detection test: an XML declaration, then the processing
// instruction that names Word as the document's program, which the scanner
// runs (wordxml_probe.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The document opens with "<?xml"; the processing instruction
// "<?mso-application" and then the program id "\"Word.Document\"" both start
// within its first WORDXML_STARTS_WITHIN bytes, so the test reads
// WORDXML_TEST_LEN (the longer one ends by byte 116).
inline constexpr uint64_t WORDXML_STARTS_WITHIN = 100;
inline constexpr uint64_t WORDXML_TEST_LEN = 118;
extern const char wordxml_declaration[];
extern const char wordxml_instruction[];
extern const char wordxml_program_id[];

// The scanner's test over the first bytes at p.
ProbeAnswer wordxml_probe_at(const uint8_t* p, uint64_t rem);
