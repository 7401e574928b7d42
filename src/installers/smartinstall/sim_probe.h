// Smart Install Maker's detection test for the program pass (sim.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct pe_info_t;

// A Smart Install Maker installer behind the program's image: 1 or 0.
int sim_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
