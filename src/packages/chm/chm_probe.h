// CHM's detection tests: the "ITSF" opening the file, and the headers it
// leads to. The scanner and the reader read them here (chm_open.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// "ITSF" at p: 1 or 0.
int chm_signature_at(const uint8_t* p, uint64_t rem);
// A CHM file at `offset`: its ITSF header, section 0 and directory header
// read. 1 or 0.
int chm_detect(host_file_t* f, uint64_t offset, host_ctx_t* ctx);
