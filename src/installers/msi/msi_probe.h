// The Windows Installer package's detection test: a compound file that is a
// package, patch or transform. The scanner, the content detector (which turns
// away a compound file that is none) and the reader read it here (msi.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The bytes from the compound file's start to the file's end a package may
// hold.
inline constexpr uint64_t MSI_MIN_SIZE = 1024;
inline constexpr uint64_t MSI_MAX_SIZE = 0x7FFFFFFF;
// The root entry's class id of a package {000C1084-...}, a patch
// {000C1086-...} and a transform {000C1082-...}, as stored (little-endian
// GUIDs).
extern const uint8_t msi_root_class_ids[3][16];

// The scanner's check behind the compound file's header test, and the
// content detector's: a package, patch or transform compound file at `at` in
// the file of file_size bytes (when size_known: the host told it; else none
// is), its header taken by the compound-file reader's rule and its size in
// MSI_MIN_SIZE..MSI_MAX_SIZE. The file position moves and is not restored:
// callers that need it keep it themselves.
FileProbeAnswer msi_detect(host_file_t* f, uint64_t at, uint64_t file_size, bool size_known, host_ctx_t* ctx);
