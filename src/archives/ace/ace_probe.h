// ACE's detection tests: the signature in the main header, and the
// self-extractor's record and signature behind a program. The scanner, the
// program pass, the resource walker and the reader all read them here.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"
#include "host/host_ctx.h"

// "**ACE**" stands this many bytes into the main header (behind its CRC-16,
// size, type and flags).
inline constexpr uint32_t ACE_SIGNATURE_AT = 7;
inline constexpr uint32_t ACE_SIGNATURE_LEN = 7;
extern const uint8_t ace_signature[ACE_SIGNATURE_LEN];

// "**ACE**" at p: 1 or 0.
int ace_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: an archive's main header at p, its signature in place.
ProbeAnswer ace_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the signature's first bytes, ACE_SIGNATURE_AT in.
ProbeKey ace_probe_key();

// ACE's self-extractor: the "!sfx!" record its stub's overlay may open with,
// and "**SFX**", the main header's signature in place of "**ACE**": 1 or 0.
int ace_sfx_record_at(const uint8_t* p, uint64_t rem);
// Where the archive starts, counted from the "!sfx!" record at p: the u16le
// at 6 of the record. 0 when those bytes are not all there.
uint32_t ace_sfx_archive_start(const uint8_t* p, uint64_t rem);
int ace_sfx_signature_at(const uint8_t* p, uint64_t rem);
// The program pass's test: a self-extractor's archive behind the program
// image whose overlay starts at `overlay`, where its "!sfx!" record points or
// right at the overlay.
FileProbeAnswer ace_sfx_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx);
