// NSIS's detection test for the program pass: the installer's first header
// behind the program image, whose signature and magic the reader reads too.
// Defined beside the reader (nsis_open.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The first header: u32 flags, u32 signature (NSIS_SIGNATURE), three u32 of
// magic ("NullsoftInst", or a variant's "Null", 00 "By:", "Wozt"), u32
// header length, u32 archive length.
inline constexpr uint32_t NSIS_SIGNATURE = 0xDEADBEEF;
inline constexpr uint32_t NSIS_MAGIC[3] = {0x6C6C754E, 0x74666F73, 0x74736E49};
inline constexpr uint32_t NSIS_VARIANT_MAGIC[3] = {0x6C6C754E, 0x3A794200, 0x747A6F57};

// The program pass's test: an NSIS installer whose data start at `offset`
// (the image's overlay) in the file of `size` bytes (when size_known: the
// host told it).
FileProbeAnswer nsis_detect(host_file_t* f, uint64_t offset, uint64_t size, bool size_known, host_ctx_t* ctx);
