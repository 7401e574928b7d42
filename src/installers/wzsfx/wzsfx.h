// The "_winzip_" section reader's qualification test and iterator, beside
// the operations the frame borrows (core/probes.h).
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "util/pe_image.h"

struct wzsfx_iter_t;

// 1 when the section is a "_winzip_" section that carries a ZIP (see wzsfx.cpp).
int wzsfx_section_has_zip(const pe_section_t* s, const pe_info_t* pe, host_file_t* f, host_ctx_t* ctx);
// A fresh iterator over the file's sections, or null.
wzsfx_iter_t* wzsfx_iter_create(host_file_t* f, int64_t file_size, host_ctx_t* ctx);
