// The "_winzip_" section's detection test for the program pass: a section of
// the image that carries a ZIP archive, by the rules the section walker
// qualifies its members by (wzsfx.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

struct pe_info_t;

// A section counts when its name is "_winzip_" (any case, all eight bytes),
// it holds at least WZSFX_MIN_SECTION bytes, its raw data ends inside the
// image, and a ZIP local header starts within its first WZSFX_SEARCH_SPAN
// bytes.
inline constexpr uint32_t WZSFX_NAME_LEN = 8;
extern const char wzsfx_section_name[WZSFX_NAME_LEN];
inline constexpr uint32_t WZSFX_MIN_SECTION = 64;
inline constexpr uint64_t WZSFX_SEARCH_SPAN = 0x40000;

// The program pass's test: a section of the image that qualifies.
FileProbeAnswer wzsfx_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
