// LZH's detection tests: the method id every header level carries at the
// same place, and the marks of LHA's self-extracting stubs. The scanner, the
// program pass and the reader all read them here.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"

// The method id ("-lh5-") stands this many bytes into every header level.
inline constexpr uint32_t LZH_METHOD_AT = 2;

// The "-l" opening the method id.
extern const uint8_t lzh_method_lead[2];
// LZH's method id: its frame ("-l", any two bytes, "-"), what the reader's
// search for a first header goes by, and the id proper ("-lh?-" or
// "-lz?-", ? one of 0-7, s or d): 1 or 0.
int lzh_method_frame_at(const uint8_t* p, uint64_t rem);
int lzh_method_id_at(const uint8_t* p, uint64_t rem);
// The scanner's test: a header at p, its method id in place.
ProbeAnswer lzh_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the method id's "-l", LZH_METHOD_AT in.
ProbeKey lzh_probe_key();
// The program pass's test over the first bytes of a program (head, n of
// them): the texts LHA's and LHarc's self-extracting stubs carry at fixed
// places.
ProbeAnswer lzh_sfx_probe_at(const uint8_t* head, uint64_t n);
