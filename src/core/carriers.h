// The walkers of archives carried in a program's resources (type 2201 and
// the resource pass; installers/peres/peres.h) and in its "_winzip_" section
// (type 2204 and the section pass; installers/wzsfx/wzsfx.h), which the
// member dispatcher borrows. The core declares here only what it calls, as
// core/formats.h declares the readers' rows, so that no file of the core
// includes a reader's folder; the program pass's tests of the same carriers
// are probes (core/format_probes.h).
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct arc_member_t;
struct arc_handle_t;
struct arc_status_t;
struct pe_info_t;
struct peres_walker_t;

int peres_open(peres_walker_t** out, const pe_info_t* image, host_file_t* f, uint64_t file_size, bool size_known,
               host_ctx_t* ctx);
int peres_next_entry(peres_walker_t* w, arc_member_t* m, int first, host_file_t* f, host_ctx_t* ctx);
int peres_close(peres_walker_t* w, host_ctx_t* ctx);
int peres_damage(const peres_walker_t* w);
int peres_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
int wzsfx_next_entry(arc_status_t* status, host_file_t* f, uint64_t file_size, bool size_known, arc_member_t* m,
                     host_ctx_t* ctx);
void wzsfx_iter_free(void* iter, host_ctx_t* ctx);
int wzsfx_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
