// ARJ's detection tests: the header mark and its size field, the main
// header the scanner takes, and the self-extractor's header search. The
// scanner, the program pass and the reader all read them here.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"
#include "host/host_ctx.h"

// The largest ARJ basic header (its size field); the scanner, the program
// pass and the reader all refuse a larger one.
inline constexpr uint32_t ARJ_MAX_HEADER = 2600;
// Every header opens with the mark (60 EA) and the basic header's size
// (u16le); the basic header follows, its file type at 6.
inline constexpr uint32_t ARJ_BASIC_HEADER_AT = 4;
inline constexpr uint32_t ARJ_FILE_TYPE_AT = ARJ_BASIC_HEADER_AT + 6;

extern const uint8_t arj_header_mark[2];
// The mark at p: 1 or 0.
int arj_header_mark_at(const uint8_t* p, uint64_t rem);
// The program pass's test of a program it could not parse: the mark at p.
ProbeAnswer arj_mark_probe_at(const uint8_t* p, uint64_t rem);
// The size of the ARJ basic header whose mark is at p: the u16le behind the
// mark (the header's CRC-32 follows that many bytes later). 0 when the four
// bytes are not all there.
uint32_t arj_header_size_at(const uint8_t* p, uint64_t rem);
// The scanner's test: a main header (its file type the comment header's) of
// a size the reader takes, at p.
ProbeAnswer arj_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the mark.
ProbeKey arj_probe_key();
// The program pass's test: a self-extractor's main header in the first
// ARJ_SFX_SPAN bytes of the file: a mark, a header size of 1 to
// ARJ_MAX_HEADER, and a nonzero CRC-32 of the header that matches. Could not
// tell without memory for the span.
inline constexpr uint64_t ARJ_SFX_SPAN = 128 * 1024;
FileProbeAnswer arj_sfx_detect(host_file_t* f, host_ctx_t* ctx);
