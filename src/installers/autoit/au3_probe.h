// AutoIt's detection tests: the tag of a compiled script, where a script's
// header carries it, and the program pass's tests of AutoIt and AutoHotkey
// programs. The scanner, the program pass, the resource walker and the reader
// all read them here (au3_search.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

struct pe_info_t;

// A script's header: 16 bytes, then the tag.
inline constexpr uint32_t AU3_TAG_AT = 16;
inline constexpr uint32_t AU3_TAG_LEN = 8;

// The "AU3!EA05" / "AU3!EA06" tag of a compiled AutoIt script: 5, 6 or 0.
int au3_tag_at(const uint8_t* p, uint64_t rem);
// The scanner's test, and the resource walker's: a script's header at p, its
// tag in place.
ProbeAnswer au3_probe_at(const uint8_t* p, uint64_t rem);
// The program pass's tests: an AutoIt script, or an AutoHotkey one, behind
// the program's image.
FileProbeAnswer au3_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
FileProbeAnswer au3_ahk_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
