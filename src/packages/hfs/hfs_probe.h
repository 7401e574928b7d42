// The HFS volume's detection tests: the volume header's signature and
// kind, and the scanner's whole-file test of the header and its copy. The
// scanner and the reader read them here (hfs_volume.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The volume header stands at 1,024 and its copy 1,024 bytes before the end
// of the volume; each is 512 bytes.
inline constexpr uint64_t HFS_HEADER_AT = 1024;
inline constexpr uint64_t HFS_HEADER_SIZE = 512;
inline constexpr uint64_t HFS_COPY_FROM_END = 1024;

// An HFS volume header's signature: 1 "H+" (HFS+), 2 "HX" (HFSX), 3 "BD"
// (classic HFS), 0 any other.
int hfs_volume_signature_at(const uint8_t* p, uint64_t rem);
// The kind of the 512-byte volume header at p, as the signature answers it,
// when the rest of the header fits that kind: the version (4 for "H+", 5 for
// "HX") or, in a classic header, the volume bitmap at sector 3, and a block
// size that is a multiple of 512; else 0.
int hfs_volume_header_kind_at(const uint8_t* p, uint64_t rem);
// The scanner's whole-file test: the volume header at 1,024 and its copy
// 1,024 bytes before the end of the file of `size` bytes valid and of the
// same kind.
FileProbeAnswer hfs_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
