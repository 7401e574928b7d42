// PyInstaller's detection test: the cookie near the end of the file, which
// the program pass and the reader both look for (pyi_format.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The cookie opens with eight bytes of magic, "MEI" 0C 0B 0A 0B 0E, and is
// PYI_COOKIE_SIZE bytes (form 1) or, with the Python library's name behind
// it, PYI_COOKIE_PY_SIZE (form 2); it is looked for in the file's last
// PYI_COOKIE_SPAN bytes.
inline constexpr uint32_t PYI_COOKIE_MAGIC_LEN = 8;
inline constexpr uint64_t PYI_COOKIE_SIZE = 24;
inline constexpr uint64_t PYI_COOKIE_PY_SIZE = 88;
inline constexpr uint64_t PYI_COOKIE_SPAN = 128;
extern const uint8_t pyi_cookie_magic[PYI_COOKIE_MAGIC_LEN];

// The cookie near the end of the file of `size` bytes (when size_known: the
// host told it; else there is no end to look at): its form (1 or 2) with its
// offset in *cookie_offset, or 0. The reader's search for its table.
int pyi_find_cookie(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx, uint64_t* cookie_offset);
// The program pass's test: that cookie.
FileProbeAnswer pyi_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
