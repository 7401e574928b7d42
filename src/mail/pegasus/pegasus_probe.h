// The Pegasus mailbox's detection test: a message's header block behind the
// folder header (or behind the 1A mark that opens a file without one), and
// the 1A mark that ends the file. The scanner runs it (pegasus_probe.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The folder header the first message follows: a name of text in its first
// PEGASUS_NAME_LEN bytes with a zero behind it. A file without one opens
// with the message end mark, which ends every message and the file too.
inline constexpr uint64_t PEGASUS_FOLDER_HEADER = 128;
inline constexpr uint64_t PEGASUS_NAME_LEN = 50;
inline constexpr uint8_t PEGASUS_END_MARK = 0x1A;

// Over the bytes p (rem of them) at the file's start: where a message's
// header block starts (1 behind an opening end mark, else
// PEGASUS_FOLDER_HEADER) when a header name stands there, else 0.
uint64_t pegasus_header_at(const uint8_t* p, uint64_t rem);
// The scanner's test: such a header name at its place in the bytes at p.
ProbeAnswer pegasus_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's check behind it, over the file from `at` (the folder's
// start) of file_size bytes (when size_known: the host told it; else no end
// is found): it ends in the end mark (perhaps with a line break behind it),
// and a header block the MIME test takes starts where pegasus_header_at
// places it.
FileProbeAnswer pegasus_detect(host_file_t* f, uint64_t at, uint64_t file_size, bool size_known, host_ctx_t* ctx);
