// The "_winzip_" section reader's qualification test, beside the operations
// the frame borrows (core/probes.h).
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "util/pe_image.h"

// 1 when the section is a "_winzip_" section that carries a ZIP (see wzsfx.cpp).
[[nodiscard]] int wzsfx_section_has_zip(const pe_section_t* s, const pe_info_t* pe, host_file_t* f, host_ctx_t* ctx);
