// The Pegasus mailbox's detection test: a message's header block behind the
// folder header (or behind the 1A mark that opens a file without one), and
// the 1A mark that ends the file. The scanner runs it (pegasus_probe.cpp).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// The folder header the first message follows.
inline constexpr uint64_t PEGASUS_FOLDER_HEADER = 128;

// The scanner's test is two. Over the bytes p (rem of them) at the file's
// start: where a message's header block starts (1 behind an opening end mark,
// else PEGASUS_FOLDER_HEADER) when a header name stands there, else 0. Then
// over the file of file_size bytes (when size_known: the host told it; else
// no end is found): it ends in the end mark (perhaps with a line break behind
// it) and a header block starts at header_at: 1 or 0.
uint64_t pegasus_header_at(const uint8_t* p, uint64_t rem);
int pegasus_folder_at(host_file_t* f, uint64_t header_at, uint64_t file_size, bool size_known, host_ctx_t* ctx);
