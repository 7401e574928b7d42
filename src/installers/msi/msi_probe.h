// The Windows Installer package's detection test: a compound file that is a
// package, patch or transform. The scanner, the content detector (which turns
// away a compound file that is none) and the reader read it here (msi.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// 1 for a package, patch or transform compound file at offset, whose size
// (bytes from offset to the end; 0 when the host could not tell the file's)
// lies in 1024..0x7FFFFFFF. The file position
// moves and is not restored: callers that need it keep it themselves.
int msi_detect(host_file_t* f, uint64_t offset, uint64_t size, host_ctx_t* ctx);
