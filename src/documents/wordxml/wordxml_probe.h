// Word 2003 XML's detection test: an XML declaration, then the processing
// instruction that names Word as the document's program, which the scanner
// runs (wordxml_probe.cpp).
#pragma once

#include <cstdint>

// The scanner's test over the first bytes at p: 1 or 0.
int officexml_detect(const uint8_t* p, uint64_t rem);
