// The signature scanner's tests that look at the whole file rather than at a
// position, in this order: the ISO 9660 descriptor, a ZIP central directory
// at the end, HFS volume headers, a PDF header or trailer, and last OpenPGP
// armour after lines of any bytes, which another type's header may hold.
// Each test is its format's (core/format_probes.h); the table holds their
// order.
#pragma once

#include <cstdint>

#include "core/type_filter.h"
#include "host/host_ctx.h"

// Runs the tests in order over the file of `size` bytes; a file whose size
// the host could not tell (size_known false) has none to run. The first hit
// answers its type, else 0; a test that could not tell (no memory) ends the
// tests with -1. found (may be null) receives the start of an inner ZIP
// archive shown by its directory, else size.
int arc_whole_file_tests(host_file_t* f, host_ctx_t* ctx, uint64_t size, bool size_known,
                         const arc_type_filter_t* filter, uint64_t* found);

