// Error texts for the ARCERR_ codes the host sees.
#pragma once

#include <cstdint>

// Copies the code's text with its NUL into buf (at least 43 bytes) and
// answers the code unchanged.
int arc_error_text(uint32_t code, char* buf);
// The text itself, for the module's own tools and tests.
const char* arc_error_string(uint32_t code);
