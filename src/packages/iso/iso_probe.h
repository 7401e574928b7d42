// The ISO 9660 image's detection tests: the first volume descriptor's
// identifier, and the CD-i Bridge disc kept as raw sectors that the content
// detector turns away. The scanner and the reader read them here
// (iso_descriptors.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// A volume descriptor: its type (a byte), the standard identifier "CD001"
// (ISO_STANDARD_ID_LEN bytes), its version.
inline constexpr uint32_t ISO_STANDARD_ID_AT = 1;
inline constexpr uint32_t ISO_STANDARD_ID_LEN = 5;
extern const uint8_t iso_standard_id[ISO_STANDARD_ID_LEN];
// A disc kept as raw sectors: 2,352 bytes each, the 2,048 of a descriptor
// behind 12 sync, 4 header and 8 subheader bytes (mode 2). A CD-i Bridge
// disc's primary descriptor names its system in the first 17 bytes of the
// system identifier.
inline constexpr uint64_t ISO_RAW_SECTOR = 2352;
inline constexpr uint64_t ISO_RAW_USER_AT = 24;
inline constexpr uint32_t ISO_CDI_SYSTEM_LEN = 17;
extern const uint8_t iso_cdi_bridge_system[ISO_CDI_SYSTEM_LEN];  // "CD-RTOS CD-BRIDGE"

// The scanner's whole-file test: the first volume descriptor ("CD001", any
// case) at 32 KiB into the file of `size` bytes, with at least a byte behind
// it.
FileProbeAnswer iso_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
// The content detector's test of a look-alike: a CD-i Bridge disc kept as
// raw sectors, its first descriptor (sector 16) a primary one of that
// system, and at least a byte behind that sector in the file of `size` bytes
// (when size_known: the host told it).
FileProbeAnswer iso_cdi_bridge_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
