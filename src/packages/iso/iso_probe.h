// The ISO 9660 image's detection tests: the first volume descriptor's
// identifier, and the CD-i Bridge disc kept as raw sectors that the content
// detector turns away. The scanner and the reader read them here
// (iso_descriptors.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// The first volume descriptor ("CD001", any case) at offset + 32 KiB of the
// file of `size` bytes, with at least a byte behind it: 1 or 0.
int iso_detect(host_file_t* f, uint64_t offset, uint64_t size, host_ctx_t* ctx);
// A CD-i Bridge disc kept as raw 2,352-byte sectors: its first descriptor
// (sector 16) a primary one whose system identifier is "CD-RTOS CD-BRIDGE",
// and at least a byte behind that sector in the file of `size` bytes (when
// size_known: the host told it): 1 or 0.
int iso_cdi_bridge_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
