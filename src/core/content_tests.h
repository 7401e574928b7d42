// The two halves of the content detector: the list of known non-containers,
// and the tests for self-extractors and installers inside program files.
#pragma once

#include <cstdint>

#include "core/type_filter.h"
#include "host/host_ctx.h"

// True when the file is a known non-container (a serialised object stream, a
// drawing, a message catalogue, a FAT boot sector, a PKCS #7 object, a PNG
// image, a CD-i bridge disc, a compound file that is no installer package,
// ...). head holds the file's first n bytes (at most 512), zero-filled; the
// file is `size` bytes when size_known (the host told it; else size is 0).
bool content_is_known_noncontainer(host_file_t* f, const uint8_t* head, uint64_t n, uint64_t size, bool size_known,
                                   host_ctx_t* ctx);

// The program tests look at the first CONTENT_PROGRAM_HEAD bytes of a program.
inline constexpr uint64_t CONTENT_PROGRAM_HEAD = 60;

// The tests for a program file (head60 starts "MZ", "ZM" or "A$"; r ≥ 42 of
// its CONTENT_PROGRAM_HEAD bytes were read, the rest zero): a type id, 0, or
// -1 when a test could not tell (no memory). The file position is moved.
int content_program_tests(host_file_t* f, const uint8_t* head60, uint64_t r, uint64_t size, bool size_known,
                          const arc_type_filter_t* filter, host_ctx_t* ctx);

// The tests for a self-extractor whose stub is no DOS or Windows program
// (arj's Unix self-extractors carry an ELF one), asked of a file no other
// test took: a type id, 0, or -1 when a test could not tell (no memory).
int content_stub_tests(host_file_t* f, const arc_type_filter_t* filter, host_ctx_t* ctx);
