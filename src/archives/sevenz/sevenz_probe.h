// 7-Zip's detection tests: the signature header that starts an archive, and
// the search for it behind a program or an installer's configuration block.
// The scanner, the program pass, the resource walker and the reader all read
// them here (sevenz_detect.cpp).
#pragma once

#include <cstdint>

#include "core/probe_key.h"
#include "host/host_ctx.h"

extern const uint8_t sevenz_signature[6];
// 7-Zip's six signature bytes: 1 or 0.
int sevenz_signature_at(const uint8_t* p, uint64_t rem);
// The signature starting a 7-Zip start header whose next-header size stays
// below 2^48 (its two top bytes zero): what the scanner and the reader take
// as an archive's start.
int sevenz_start_header_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the signature's first bytes.
ProbeKey sevenz_probe_key();
// A 7-Zip signature header from `base` on (behind a program image there, or
// behind an installer's configuration block) in the file of `size` bytes
// (when size_known: the host told it): 1 with its offset in *found_offset
// (may be null), else 0.
int sevenz_detect(host_file_t* f, uint64_t base, uint64_t size, bool size_known, uint64_t* found_offset,
                  host_ctx_t* ctx);
