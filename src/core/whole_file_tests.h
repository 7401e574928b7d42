// The signature scanner's tests that look at the whole file rather than at a
// position, in this order: the ISO 9660 descriptor, a ZIP central directory
// at the end, HFS volume headers and a PDF header or trailer.
#pragma once

#include <cstdint>

#include "core/type_filter.h"
#include "host/host_ctx.h"

// Runs the tests in order; the first hit answers its type, else 0. found (may
// be null) receives the start of an inner ZIP archive shown by its directory,
// else size.
int arc_whole_file_tests(host_file_t* f, host_ctx_t* ctx, int64_t size, const arc_type_filter_t* filter,
                         uint64_t* found);

// Where a ZIP archive whose end record stands at eocd_pos begins inside the
// file: the directory's real position (the end record less the directory
// size) less the directory offset the archive records. -1 unless that start
// lies strictly inside the file and holds a local header, and the directory
// position holds a central header.
int64_t zip_inner_start(host_file_t* f, int64_t eocd_pos, int64_t size, host_ctx_t* ctx);
