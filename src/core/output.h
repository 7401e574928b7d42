// The one way out for member bytes. Every reader writes what it extracts
// through arc_write_charged (or copies a stored range with file_copy_range):
// the bytes go to the host's output file and are charged to the handle's
// output accounting in the same step, so the size limit and the host's abort
// hold for every format alike.
//
// The size limit is exact: a chunk that would pass it is cut at the limit, the
// bytes up to it are written, and the answer is ARCERR_SIZE_LIMIT. No output
// file ever holds more than the limit.
#pragma once

#include <cstdint>

#include "core/progress.h"

// Writes n bytes and charges them to progress (null: nothing is charged).
// Answers 0; ARCERR_WRITE for a short write; ARCERR_SIZE_LIMIT once the output
// reaches the limit (n = 0 writes nothing and still judges it); ARCERR_ABORTED
// when the host's callback stops the extraction or the count overflows.
// last marks the member's final chunk for the progress report.
[[nodiscard]] int arc_write_charged(host_file_t* out, const void* p, uint64_t n, progress_t* progress, int last,
                                    host_ctx_t* ctx);

// For a member of a run that one decoder produces for several members (a
// solid stream): writes as arc_write_charged does until the member reaches the
// size limit, then sets *cut and answers 0, dropping this and every later
// chunk of the member while *cut stays set. So the decoder runs on to the
// member's end, the members after it come out whole, and the extractor
// answers ARCERR_SIZE_LIMIT for this one when it sees *cut. A size limit is
// the host's choice, not damage: it must not cost the rest of the run.
// cut = null (a member outside any run) writes as plain arc_write_charged,
// so a reader calls this one function for every member.
[[nodiscard]] int arc_write_in_run(host_file_t* out, const void* p, uint64_t n, progress_t* progress, int last,
                                   host_ctx_t* ctx, bool* cut);

// Writes n bytes as consecutive arc_write_charged calls of `step` bytes each
// (the last one shorter, last = 0) would: the same charges, progress reports,
// cut at the limit and codes, and after a short write the same pieces charged;
// but the bytes between two progress reports go to the host in one write. So a
// reader can hand the host large writes without changing what the host sees
// of progress, abort and the limit. n = 0 writes and judges nothing.
[[nodiscard]] int arc_write_steps(host_file_t* out, const void* p, uint64_t n, uint64_t step, progress_t* progress,
                                  host_ctx_t* ctx);

// The piece a copied range is charged by: progress reports, the abort and the
// limit see a copy as a run of writes of this size from the range's start.
constexpr uint64_t kCopyChargeStep = 32768;

// Copies n bytes from src's position to dst, charged as arc_write_charged
// calls of kCopyChargeStep bytes each (the host gets larger writes; see
// arc_write_steps).
// Answers its codes, ARCERR_BAD_HANDLE for a missing file or ctx,
// ARCERR_NO_MEMORY, or ARCERR_INCOMPLETE_BLOCK when the source ends early
// (the bytes it still had are written); ARCERR_READ where that is a read of
// the input the host failed before its end (arc_read_fell_short).
[[nodiscard]] int file_copy_range(host_file_t* dst, host_file_t* src, uint64_t n, progress_t* progress,
                                  host_ctx_t* ctx);
