// NSIS's detection test for the program pass: the installer's first header
// behind the program image. Defined beside the reader (nsis_open.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// An NSIS installer whose data start at `offset` (the image's overlay) in
// the file of `size` bytes: 1 or 0.
int nsis_detect(host_file_t* f, int64_t offset, int64_t size, host_ctx_t* ctx);
