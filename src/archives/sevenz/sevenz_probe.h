// 7-Zip's detection tests: the signature header that starts an archive, and
// the search for it behind a program or an installer's configuration block.
// The scanner, the program pass, the resource walker and the reader all read
// them here (sevenz_detect.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"
#include "host/host_ctx.h"

// The start header: the signature (6 bytes), the version (2), the CRC-32 of
// what follows, then the next header's offset and size (u64le each, the size
// at SEVENZ_NEXT_SIZE_AT) and its CRC-32. An archive's start is taken where
// the size's two top bytes are zero (a next header below 2^48 bytes): the
// test reads SEVENZ_START_TEST_LEN bytes.
inline constexpr uint32_t SEVENZ_SIGNATURE_LEN = 6;
inline constexpr uint32_t SEVENZ_NEXT_SIZE_AT = 20;
inline constexpr uint32_t SEVENZ_START_TEST_LEN = SEVENZ_NEXT_SIZE_AT + 8;

extern const uint8_t sevenz_signature[SEVENZ_SIGNATURE_LEN];
// 7-Zip's six signature bytes: 1 or 0.
int sevenz_signature_at(const uint8_t* p, uint64_t rem);
// The signature starting a start header whose next-header size stays below
// 2^48: what the scanner and the reader take as an archive's start. 1 or 0.
int sevenz_start_header_at(const uint8_t* p, uint64_t rem);
// The scanner's test: an archive's start at p.
ProbeAnswer sevenz_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the signature's first bytes.
ProbeKey sevenz_probe_key();
// A 7-Zip start header from `base` on (behind a program image there, or
// behind an installer's configuration block) in the file of `size` bytes
// (when size_known: the host told it): 1 with its offset in *found_offset
// (may be null), else 0. The reader's search for its archive.
int sevenz_find_start(host_file_t* f, uint64_t base, uint64_t size, bool size_known, uint64_t* found_offset,
                      host_ctx_t* ctx);
// The program pass's test: that start header behind the program image whose
// overlay starts at `overlay`.
FileProbeAnswer sevenz_sfx_detect(host_file_t* f, uint64_t overlay, uint64_t size, bool size_known, host_ctx_t* ctx);
