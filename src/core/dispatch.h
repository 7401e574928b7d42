// What an archive handle dispatches through: the row of format operations
// chosen by its type id, and the walkers of the two program passes (archives
// carried in a program's resources and in its "_winzip_" section).
//
// arc_open uses the module's own table (arc_format_for) and walkers
// (arc_pe_ops); arc_open_with takes both explicitly, so the frame can be
// driven with rows of its own.
#pragma once

#include <cstdint>

#include "core/format.h"
#include "core/handle.h"

struct pe_info_t;
struct peres_walker_t;

struct arc_pe_ops_t {
    int (*res_open)(peres_walker_t** out, const pe_info_t* image, host_file_t* f, uint64_t file_size, bool size_known,
                    host_ctx_t* ctx);
    int (*res_next)(peres_walker_t* w, arc_member_t* m, int first, host_file_t* f, host_ctx_t* ctx);
    int (*res_close)(peres_walker_t* w, host_ctx_t* ctx);
    int (*res_extract)(arc_handle_t* h, arc_member_t* m, host_file_t* out);
    // The section walker keeps its iterator in the status record's section
    // walker field and starts over when the file position is 0.
    int (*sect_next)(arc_status_t* status, host_file_t* f, uint64_t file_size, bool size_known, arc_member_t* m,
                     host_ctx_t* ctx);
    void (*sect_free)(void* iter, host_ctx_t* ctx);
    int (*sect_extract)(arc_handle_t* h, arc_member_t* m, host_file_t* out);
    // The code of a piece of the resource tree the walker passed over, or 0
    // (null: none is ever told).
    int (*res_damage)(const peres_walker_t* w);
};

// The module's walkers: the PE resource and section readers.
extern const arc_pe_ops_t arc_pe_ops;

typedef const arc_format_t* (*arc_format_lookup_fn)(uint32_t type);

struct arc_dispatch_t {
    arc_format_lookup_fn format_for;
    const arc_pe_ops_t* pe;
};

// arc_open with the rows and walkers given; null dispatch fields take the
// module's own.
arc_handle_t* arc_open_with(const arc_dispatch_t* dispatch, host_ctx_t* ctx, arc_instance_t* inst,
                            host_file_t* file, const char* name, const arc_type_desc_t* filter, int* err,
                            uint32_t* type, const arc_open_opts_t* opts);

// The types whose members may also sit in a program's resources or sections.
bool arc_type_has_program_passes(uint32_t type);

// Whether m is the ZIP archive the listing found behind the reader's members
// (core/member_dispatch.cpp): its extraction copies the archive's bytes.
bool arc_is_following_zip(const arc_handle_t* h, const arc_member_t* m);
