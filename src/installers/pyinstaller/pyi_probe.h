// PyInstaller's detection test: the cookie near the end of the file, which
// the program pass and the reader both look for (pyi_format.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// PyInstaller's cookie near the end of the file of `size` bytes (when
// size_known: the host told it; else there is no end to look at): its form
// (1 or 2) and offset, or 0.
int pyi_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx, uint64_t* cookie_offset);
