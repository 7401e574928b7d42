// The disk image's detection tests: the "koly" trailer in its last 512
// bytes. The scanner and the reader read them here (dmg_image.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The trailer's size: it fills the file's last bytes, and opens with its
// four signature bytes.
inline constexpr uint64_t DMG_TRAILER_SIZE = 512;
inline constexpr uint32_t DMG_SIGNATURE_LEN = 4;
extern const uint8_t dmg_signature[DMG_SIGNATURE_LEN];  // "koly"

// "koly" at p: 1 or 0.
int dmg_trailer_at(const uint8_t* p, uint64_t rem);
// The scanner's first test, of the whole file of `size` bytes: it ends in a
// trailer, with a byte before it.
FileProbeAnswer dmg_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
