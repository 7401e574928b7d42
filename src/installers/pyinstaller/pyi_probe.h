// PyInstaller's detection test: the cookie near the end of the file, which
// the program pass and the reader both look for (pyi_format.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// PyInstaller's cookie near the end of the file of `size` bytes: its form (1
// or 2) and offset, or 0.
int pyi_detect(host_file_t* f, int64_t size, host_ctx_t* ctx, uint64_t* cookie_offset);
