// The disk image's detection tests: the "koly" trailer in its last 512
// bytes. The scanner and the reader read them here (dmg_image.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// The trailer's size: it fills the file's last bytes.
inline constexpr uint64_t DMG_TRAILER_SIZE = 512;

// "koly" at p: 1 or 0.
int dmg_trailer_at(const uint8_t* p, uint64_t rem);
// The scanner's test: a file of `size` bytes that ends in a trailer, with a
// byte before it. 1 or 0.
int dmg_trailer_probe(host_file_t* f, uint64_t size, host_ctx_t* ctx);
