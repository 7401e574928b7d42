// Type detection: the driver, the type filter, the content detector and the
// signature scanner.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct arc_instance_t;

// Six words, one bit per detectable type.
struct arc_type_filter_t {
    uint32_t w[6];
};

// ORs the bits of a type list into a zeroed filter; a null list allows every
// type except the disk images. -1 for a null filter.
int arc_type_mask(const arc_type_desc_t* list, arc_type_filter_t* filter);

// A type id, 0 when nothing is recognised, -1 when a detector failed.
int arc_detect(host_ctx_t* ctx, arc_instance_t* inst, host_file_t* file, const char* name,
               const arc_type_desc_t* list, int* err, const arc_open_opts_t* opts);
