// The resource walker's detection test for the program pass: an archive
// carried in the program's resources (peres.cpp), found by the carried
// formats' own signatures (their probe headers).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

struct pe_info_t;

// A resource carries an archive when its first PERES_HEAD bytes open one;
// the resource section's slack behind the last resource is searched for one
// in its first PERES_SLACK_SCAN bytes.
inline constexpr uint64_t PERES_HEAD = 24;
inline constexpr uint64_t PERES_SLACK_SCAN = 2048;

// The program pass's test: an archive in the resources of the program's
// image (or the slack behind them). Yes with the type it is carried as
// (ARCTYPE_CAB_SFX, ARCTYPE_ZIP_SFX, ...) in *carried; could not tell
// without memory for the resource walk.
FileProbeAnswer peres_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx, int* carried);
