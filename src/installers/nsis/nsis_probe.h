// NSIS's detection test for the program pass: the installer's first header
// behind the program image. Defined beside the reader (nsis_open.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// An NSIS installer whose data start at `offset` (the image's overlay) in
// the file of `size` bytes (when size_known: the host told it): 1 or 0.
int nsis_detect(host_file_t* f, uint64_t offset, uint64_t size, bool size_known, host_ctx_t* ctx);
