// RAR's detection tests: the marker block that starts every archive, and the
// search for it behind a self-extractor's program. The scanner, the program
// pass, the resource walker and the reader all read them here; they are
// defined in rar_open.cpp, beside the reader's own search for the start.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"
#include "host/host_ctx.h"

// The marker block: "Rar!" 1A 07 (rar_marker), then 00 (formats 1.5 to 4.x)
// or 01 00 (format 5.0).
inline constexpr uint32_t RAR_MARKER_V4_LEN = 7;
inline constexpr uint32_t RAR_MARKER_V5_LEN = 8;
extern const uint8_t rar_marker[6];

// RAR's marker block: 4 (formats 1.5 to 4.x), 5 (format 5.0) or 0.
int rar_marker_at(const uint8_t* p, uint64_t rem);
// The scanner's test, and the program pass's of a program it could not
// parse: a marker block of either format at p.
ProbeAnswer rar_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the marker's first bytes.
ProbeKey rar_probe_key();

// The RAR self-extractor marker between offset and offset+len: ARCERR_OK
// with its offset in *found, ARCERR_NO_FILES for none, ARCERR_NO_MEMORY, or
// ARCERR_BAD_HANDLE for a missing argument (as rar_find_signature, rar.h).
int rar_find_sfx_marker(host_file_t* f, uint64_t offset, uint64_t len, uint64_t* found, host_ctx_t* ctx);
// The program pass's test: that marker behind the program image whose
// overlay starts at `overlay`, in the file of `size` bytes (when size_known:
// the host told it; else there is nothing behind the image to search).
FileProbeAnswer rar_sfx_detect(host_file_t* f, uint64_t overlay, uint64_t size, bool size_known, host_ctx_t* ctx);
